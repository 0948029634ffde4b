#pragma once
// The storage link the service hands out for one piece. Its address is signed: never log it.
#include <map>
#include <string>

#include "api/types/common.hpp"

namespace movrel_desktop_lib::api::types {

struct PieceLink {
  std::string url;
  PutMethod method;
  // Ordered by key bytes; "Content-Length" and "content-length" are two entries.
  std::map<std::string, std::string> headers;
  std::string key;
  DateTime expires_at{};
  DateTime server_time{};

  static PieceLink from_json(const Value& v);
  Value to_json() const;
  std::string serialize() const { return write(*this); }
  bool operator==(const PieceLink&) const = default;
};

}  // namespace movrel_desktop_lib::api::types
