#pragma once
// The form query writer: the body of a form-encoded request, "Action=...&Version=..." followed
// by one "&name=value" per member, dotted names for nested members and numbered names for list
// elements. Values are percent-encoded (base/percent_encoding.hpp); names are written as given.
//
//   std::string body;
//   QueryWriter writer(body, "AssumeRole", "2011-06-15");
//   writer.prefix("RoleQel").string(qel);
//   auto tags = writer.prefix("Tags").start_list(false, std::nullopt);
//   auto tag = tags.entry();
//   tag.prefix("Key").string("team");
//   tags.finish();

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_query {

class QueryListWriter;

class QueryValueWriter {
 public:
  QueryValueWriter(std::string& output, std::string name) : output_(&output), name_(std::move(name)) {}

  // A writer for the nested member `name.member`.
  QueryValueWriter prefix(std::string_view member) const;
  // "&name=" and the encoded value.
  void string(std::string_view value);
  void number(const nxr_trelk_types::Number& value);
  void boolean(bool value) { string(value ? "true" : "false"); }
  QueryListWriter start_list(bool flat, std::optional<std::string> member_name);

 private:
  void write_param_name();
  std::string* output_;
  std::string name_;
};

class QueryListWriter {
 public:
  QueryListWriter(std::string& output, std::string name, bool flat, std::optional<std::string> member_name)
      : output_(&output), name_(std::move(name)), flat_(flat), member_name_(std::move(member_name)) {}

  // The next element: name.N (flat), name.member.N (named members) or name.member.N.
  QueryValueWriter entry();
  // An empty list is sent as "&name=".
  void finish();

 private:
  std::string* output_;
  std::string name_;
  bool flat_;
  std::optional<std::string> member_name_;
  std::size_t next_number_ = 1;
};

class QueryWriter {
 public:
  // Appends "Action=<action>&Version=<version>", both encoded.
  QueryWriter(std::string& output, std::string_view action, std::string_view version);
  // A writer for the top-level parameter `name`.
  QueryValueWriter prefix(std::string_view name) const { return QueryValueWriter(*output_, std::string(name)); }

 private:
  std::string* output_;
};

}  // namespace nxr_trelk_query
