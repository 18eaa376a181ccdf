// Included first in every translation unit that uses protobuf, in ThreadSanitizer builds only.
//
// protobuf's map_field.h gives MapFieldBase two extra members when it sees __SANITIZE_THREAD__.
// The system libprotobuf is built without ThreadSanitizer, so code compiled with it and the
// library disagree on where every later member of a map field lies: the first time the library
// reaches a map through reflection (dropping unknown fields, the JSON reader) it follows a pointer
// read from the wrong offset. The header is read here once with the library's own layout; its
// include guard keeps every later include of it on that layout.
#pragma once

#pragma push_macro("__SANITIZE_THREAD__")
#undef __SANITIZE_THREAD__
#include <google/protobuf/map_field.h>
#pragma pop_macro("__SANITIZE_THREAD__")
