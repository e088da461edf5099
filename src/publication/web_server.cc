#include "publication/web_server.h"

#include <utility>

#include "base/text.h"
#include "common/files_and_folders.h"
#include "http/client.h"
#include "logger/logger.h"

namespace publication {

namespace {

// Header texts and the types they stand for, tested in this order.
const std::pair<const char*, const char*> kServerTypes[] = {
    {"Apache/2.4", "apache24"},
    {"Apache/2.2", "apache22"},
    {"Apache/2.0", "apache2"},
    {"Microsoft-IIS", "iis"},
};

}  // namespace

std::string webServerType(const std::string& serverHeader) {
  for (const auto& [text, type] : kServerTypes)
    if (base::Contains(serverHeader, text)) return type;
  return serverHeader;
}

base::Error checkWebServer(const std::string& serverUrl,
                           std::string* webServer) {
  webServer->clear();
  http::Request request;
  request.method = "HEAD";
  request.url = serverUrl;
  http::Response response;
  if (base::Error err = http::Client::Shared().Send(request, &response))
    return base::Error(
        "Возможно не найден или не запущен вэб сервер по адресу " + serverUrl +
        " Ошибка: " + err.Message());
  // An empty header names no server, just as a missing one: publishing
  // nothing and reporting success would hide the problem.
  std::string header = response.Header("Server");
  if (!response.HasHeader("Server") || base::TrimSpace(header).empty())
    return base::Error(
        "Не удалось определить web сервер по адресу " + serverUrl +
        (response.HasHeader("Server") ? ": заголовок Server в ответе пуст"
                                      : ": в ответе нет заголовка Server"));
  logger::LogOutput(
      "По адресу " + serverUrl + " используется web сервер " + header,
      logPrefix);
  *webServer = webServerType(header);
  return base::Error();
}

std::vector<std::string> getArgs(bool remove, const std::string& webServer,
                                 const std::string& wsdir,
                                 const std::string& dir,
                                 const std::string& connstr,
                                 const std::string& confpath,
                                 const std::string& pubTemplate) {
  std::vector<std::string> args = {remove ? "-delete" : "-publish",
                                   "-" + webServer,
                                   "-wsdir",
                                   wsdir,
                                   "-dir",
                                   dir};
  if (remove) {
    args.insert(args.end(), {"-confpath", confpath});
    return args;
  }
  args.insert(args.end(), {"-connstr", connstr});
  if (common::PathExist(pubTemplate)) {
    args.insert(args.end(), {"-descriptor", pubTemplate});
  } else {
    logger::LogOutput(
        "Файл " + pubTemplate +
            " не существует. Используем стандартный файл публикации 1С, "
            "при необходимости замените самостоятельно",
        logPrefix);
  }
  if (webServer != "iis") args.insert(args.end(), {"-confpath", confpath});
  return args;
}

}  // namespace publication
