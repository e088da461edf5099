#include "http/tls.h"

#include "base/text.h"
#include "http/curl_url.h"
#include "platform/platform.h"

namespace http {

// The TLS libraries tell the kinds apart only in their words, which differ
// between OpenSSL and Schannel.
std::string CertificateAdvice(CURLcode code, const std::string& cause,
                              const std::string& host, const Tls& tls) {
  if (tls.ca_setting.empty()) return std::string();
  if (code == CURLE_SSL_CACERT_BADFILE) {
    return "не удалось прочитать файл доверенных сертификатов: проверьте путь "
           "в " +
           tls.ca_setting;
  }
  if (code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_SSL_CONNECT_ERROR)
    return std::string();
  const std::string lower = base::ToLower(cause);
  auto says = [&](const char* words) { return base::Contains(lower, words); };
  if (says("expired") || says("not yet valid")) {
    return "срок действия сертификата сервера " + host +
           " истёк или ещё не начался: проверьте дату и время на этом "
           "компьютере и срок действия сертификата сервера";
  }
  if (says("name") || says("principal")) {
    return "сертификат сервера выдан не на имя " + host +
           ": укажите в адресе то имя сервера, на которое выдан его "
           "сертификат";
  }
  if (code == CURLE_PEER_FAILED_VERIFICATION || says("certificate") ||
      says("trust") || says("issuer") || says("self-signed") ||
      says("self signed")) {
    std::string advice =
        "сертификат сервера " + host +
        " не заверен доверенным центром сертификации: если сервер "
        "использует сертификат своего центра сертификации, укажите файл "
        "корневого сертификата этого центра (PEM) в " +
        tls.ca_setting;
    if (platform::kIsWindows) {
      advice +=
          " или добавьте этот сертификат в хранилище Windows «Доверенные "
          "корневые центры сертификации»";
    }
    return advice;
  }
  return "не удалось установить защищённое соединение с сервером " + host +
         ": проверьте, что сервер по этому адресу и порту отвечает по HTTPS";
}

bool RouteThroughServerName(const std::string& url,
                            const std::string& server_name, TlsRoute* route) {
  CURLU* u = curl_url();
  bool ok =
      curl_url_set(u, CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK &&
      base::ToLower(UrlPart(u, CURLUPART_SCHEME)) == "https";
  if (ok) {
    std::string host = UrlPart(u, CURLUPART_HOST);
    std::string port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::string given_port = UrlPart(u, CURLUPART_PORT);
    route->host_header =
        "Host: " + host + (given_port.empty() ? "" : ":" + given_port);
    route->connect_to = server_name + ":" + port + ":" + host + ":" + port;
    curl_url_set(u, CURLUPART_HOST, server_name.c_str(), 0);
    route->url = UrlPart(u, CURLUPART_URL);
  }
  curl_url_cleanup(u);
  return ok;
}

}  // namespace http
