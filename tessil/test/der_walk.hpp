#pragma once
// Takes arbitrary bytes apart as DER through the reader and its typed getters, descending into
// constructed elements: the shared body of the mutation test and the fuzz target.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"

namespace tessil_test {

inline void walk_der(const uint8_t* data, size_t size) {
  using namespace tessil;
  std::vector<CBS> todo(1);
  CBS_init(&todo[0], data, size);
  while (!todo.empty()) {
    CBS cbs = todo.back();
    todo.pop_back();
    while (CBS_len(&cbs) > 0) {
      CBS copy = cbs, element;
      uint64_t u;
      int64_t s;
      int flag;
      (void)CBS_get_asn1_uint64(&copy, &u);
      copy = cbs;
      (void)CBS_get_asn1_int64(&copy, &s);
      copy = cbs;
      (void)CBS_get_asn1_bool(&copy, &flag);
      CBS_ASN1_TAG tag;
      size_t header;
      if (!CBS_get_any_asn1_element(&cbs, &element, &tag, &header)) {
        break;
      }
      if (tag & CBS_ASN1_CONSTRUCTED) {
        CBS inner = element;
        CBS_skip(&inner, header);
        todo.push_back(inner);
      }
    }
  }
}

}  // namespace tessil_test
