#include "api/types/token.hpp"

namespace movrel_desktop_lib::api::types {

namespace {

void expect_grant(const Object& o, std::string_view want) {
  const auto got = o.req<std::string>("grant_type");
  if (got != want) {
    throw base::json::ReadError("expected \"" + std::string(want) + "\", got \"" + got + "\"");
  }
}

}  // namespace

DeviceInfo DeviceInfo::from_json(const Value& v) {
  const Object o(v, "struct DeviceInfo");
  DeviceInfo out;
  out.name = o.req<std::string>("name");
  out.platform = req_enum<Platform>(o, "platform");
  out.os_version = o.req<std::string>("osVersion");
  out.app_version = o.req<std::string>("appVersion");
  out.install_id = o.req<std::string>("installId");
  return out;
}

Value DeviceInfo::to_json() const {
  Value v = Value::object();
  v["name"] = name;
  v["platform"] = enum_to_json(platform);
  v["osVersion"] = os_version;
  v["appVersion"] = app_version;
  v["installId"] = install_id;
  return v;
}

TokenCodeRequest TokenCodeRequest::from_json(const Value& v) {
  const Object o(v, "struct TokenCodeRequest");
  expect_grant(o, "authorization_code");
  TokenCodeRequest out;
  out.code = o.req<std::string>("code");
  out.code_verifier = o.req<std::string>("code_verifier");
  out.redirect_uri = o.req<std::string>("redirect_uri");
  out.device = o.req<DeviceInfo>("device");
  return out;
}

Value TokenCodeRequest::to_json() const {
  Value v = Value::object();
  v["grant_type"] = "authorization_code";
  v["code"] = code;
  v["code_verifier"] = code_verifier;
  v["redirect_uri"] = redirect_uri;
  v["device"] = device.to_json();
  return v;
}

TokenRefreshRequest TokenRefreshRequest::from_json(const Value& v) {
  const Object o(v, "struct TokenRefreshRequest");
  expect_grant(o, "refresh_token");
  TokenRefreshRequest out;
  out.refresh_token = o.req<std::string>("refresh_token");
  out.install_id = o.req<std::string>("installId");
  return out;
}

Value TokenRefreshRequest::to_json() const {
  Value v = Value::object();
  v["grant_type"] = "refresh_token";
  v["refresh_token"] = refresh_token;
  v["installId"] = install_id;
  return v;
}

UserRef UserRef::from_json(const Value& v) {
  const Object o(v, "struct UserRef");
  UserRef out;
  out.id = o.req<std::string>("id");
  out.email = o.req<std::string>("email");
  out.name = o.req<std::string>("name");
  out.locale = req_enum<Language>(o, "locale");
  return out;
}

Value UserRef::to_json() const {
  Value v = Value::object();
  v["id"] = id;
  v["email"] = email;
  v["name"] = name;
  v["locale"] = enum_to_json(locale);
  return v;
}

WorkspaceRef WorkspaceRef::from_json(const Value& v) {
  const Object o(v, "struct WorkspaceRef");
  WorkspaceRef out;
  out.id = o.req<std::string>("id");
  out.name = o.req<std::string>("name");
  out.role = req_enum<Role>(o, "role");
  return out;
}

Value WorkspaceRef::to_json() const {
  Value v = Value::object();
  v["id"] = id;
  v["name"] = name;
  v["role"] = enum_to_json(role);
  return v;
}

TokenResponse TokenResponse::from_json(const Value& v) {
  const Object o(v, "struct TokenResponse");
  TokenResponse out;
  out.access_token = o.req<std::string>("accessToken");
  out.expires_in = o.req<std::uint32_t>("expiresIn");
  out.refresh_token = o.req<std::string>("refreshToken");
  out.device_id = o.req<std::string>("deviceId");
  out.user = o.req<UserRef>("user");
  out.workspace = o.req<WorkspaceRef>("workspace");
  return out;
}

Value TokenResponse::to_json() const {
  Value v = Value::object();
  v["accessToken"] = access_token;
  v["expiresIn"] = expires_in;
  v["refreshToken"] = refresh_token;
  v["deviceId"] = device_id;
  v["user"] = user.to_json();
  v["workspace"] = workspace.to_json();
  return v;
}

std::optional<std::string> grant_type_of(const Value& body) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find("grant_type");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace movrel_desktop_lib::api::types
