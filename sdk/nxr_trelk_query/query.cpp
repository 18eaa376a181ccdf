/*
 * The writers append directly to one caller-owned string, which has to outlive them. Dotted names
 * are built up in each QueryValueWriter and reach the output only when a value is written, so a
 * prefix without a value leaves no trace.
 */
#include "nxr_trelk_query/query.hpp"

#include <fmt/format.h>

#include "base/percent_encoding.hpp"

namespace nxr_trelk_query {

// Written without a leading '&', which is why each later parameter begins with one. The
// constructor thus has to run before any value is written.
QueryWriter::QueryWriter(std::string& output, std::string_view action, std::string_view version) : output_(&output) {
  output_->append("Action=");
  base::append_percent_encoded(*output_, action);
  output_->append("&Version=");
  base::append_percent_encoded(*output_, version);
}

QueryValueWriter QueryValueWriter::prefix(std::string_view member) const {
  std::string name = name_;
  name += '.';
  name += member;
  return QueryValueWriter(*output_, std::move(name));
}

void QueryValueWriter::write_param_name() {
  output_->push_back('&');
  output_->append(name_);
  output_->push_back('=');
}

void QueryValueWriter::string(std::string_view value) {
  write_param_name();
  base::append_percent_encoded(*output_, value);
}

void QueryValueWriter::number(const nxr_trelk_types::Number& value) {
  nxr_trelk_types::primitive::Encoder encoder(value);
  string(encoder.encode());
}

QueryListWriter QueryValueWriter::start_list(bool flat, std::optional<std::string> member_name) {
  return QueryListWriter(*output_, name_, flat, std::move(member_name));
}

QueryValueWriter QueryListWriter::entry() {
  std::string name;
  // A flat list ignores member_name_. For the name "Tags" the first entry is "Tags.1" when flat,
  // "Tags.item.1" with the member name "item", and "Tags.member.1" otherwise.
  if (flat_) {
    name = fmt::format("{}.{}", name_, next_number_);
  } else if (member_name_) {
    name = fmt::format("{}.{}.{}", name_, *member_name_, next_number_);
  } else {
    name = fmt::format("{}.member.{}", name_, next_number_);
  }
  // Advances even if nothing is written through the returned writer, so such an entry leaves a gap
  // in the numbering.
  ++next_number_;
  return QueryValueWriter(*output_, std::move(name));
}

void QueryListWriter::finish() {
  // Numbering starts at 1, so a counter still at 1 means entry() was never called. For a list with
  // entries this method writes nothing.
  if (next_number_ == 1) {
    output_->push_back('&');
    output_->append(name_);
    output_->push_back('=');
  }
}

}  // namespace nxr_trelk_query
