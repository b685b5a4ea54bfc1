// The gateway's connection records on the fake gateway (see admin_connlog.cpp).
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fakes {

class FakeGateway;

// Registers GET /api/connections on `gateway`.
void install_connlog_routes(FakeGateway& gateway);
// The control "admin/connections" for `gateway`; false when `what` is not it.
bool connlog_control(FakeGateway& gateway, const std::string& what, const std::string& method,
                     const nlohmann::json& body, httplib::Response& res);

}  // namespace fakes
