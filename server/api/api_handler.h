// The JSON API's operations: one request (method, target, body) in, one response (status,
// JSON body) out. Runs on the network thread and calls the fleet, the catalogue and the
// settings directly. Every failure becomes a 4xx with {"error": "..."} (500 for a fault of
// the server's own); nothing a client sends ends the process. The channel key is written
// by PUT /api/settings and never read back.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "server/api/publish_jobs.h"
#include "server/api/router.h"
#include "server/catalog/catalog.h"
#include "server/fleet/fleet.h"
#include "server/seed/seeder.h"
#include "server/store/database.h"
#include "server/store/settings.h"

namespace ferrow::server {

struct ApiRequest {
  std::string method;
  std::string target;
  std::string body;
  std::string who = "operator";  // who acts (recorded with operator events)
};

struct ApiResponse {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  std::string allow;  // 405: the methods the path takes
};

struct ApiParts {
  Database& db;
  Catalog& catalog;
  Fleet& fleet;
  PublishJobs& jobs;
  Seeder* seeder = nullptr;  // none: no seeder figures in the status
  // After PUT /api/settings saved them; empty: Fleet::SettingsChanged.
  std::function<void(const Settings&)> settings_changed;
};

class ApiHandler {
 public:
  explicit ApiHandler(ApiParts parts) : parts_(std::move(parts)) {}

  ApiResponse Handle(const ApiRequest& request);
  // The operation of an already matched route (the server matches first to tell streams
  // from plain requests).
  ApiResponse Handle(const RouteMatch& route, const ApiRequest& request);

  // The state GET /api/status answers (also what a change stream compares).
  nlohmann::json Status();

 private:
  nlohmann::json Dispatch(const RouteMatch& route, const ApiRequest& request, int& status);
  nlohmann::json Publish(int game, const nlohmann::json& body, const std::string& who, int& status);
  nlohmann::json StartRollout(const nlohmann::json& body, const std::string& who);
  nlohmann::json RolloutAction(ApiAction action, std::int64_t id, const std::string& who);
  nlohmann::json SaveSettingsFrom(const nlohmann::json& body);

  ApiParts parts_;
};

nlohmann::json ToJson(const PublishJob& job);

}  // namespace ferrow::server
