#include "webdav/propfind.h"

#include <charconv>
#include <pugixml.hpp>
#include <string_view>

#include "base/text.h"
#include "http/url.h"

namespace webdav {

const char kPrincipalBody[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\">\n"
    "  <d:prop>\n"
    "    <d:current-user-principal/>\n"
    "  </d:prop>\n"
    "</d:propfind>\n";

const char kPropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:oc=\"http://owncloud.org/ns\">\n"
    "  <d:prop>\n"
    "    <d:resourcetype/>\n"
    "    <d:getcontentlength/>\n"
    "    <d:getlastmodified/>\n"
    "    <d:getetag/>\n"
    "    <oc:checksums/>\n"
    "    <d:quota-available-bytes/>\n"
    "  </d:prop>\n"
    "</d:propfind>\n";

namespace {

// A size as WebDAV writes it: decimal digits only, within 64 bits.
bool ReadSize(const std::string& text, int64_t* size) {
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *size);
  return !text.empty() && text[0] != '-' && text[0] != '+' &&
         ec == std::errc() && end == text.data() + text.size();
}

// An element's name without its namespace prefix: servers pick their own
// prefixes ("d:", "D:", "lp1:" ...).
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child : node.children())
    if (child.type() == pugi::node_element && LocalName(child) == name)
      return child;
  return pugi::xml_node();
}

std::string Text(const pugi::xml_node& node) {
  return base::TrimSpace(node.child_value());
}

// "HTTP/1.1 200 OK" -> true.
bool StatusIsOk(const std::string& status_line) {
  size_t blank = status_line.find(' ');
  return blank != std::string::npos &&
         status_line.compare(blank + 1, 3, "200") == 0;
}

std::string DecodeHref(const std::string& href) {
  std::string url = href;
  if (!url.empty() && url[0] == '/') url = "http://server" + url;
  std::string path;
  if (http::DecodedUrlPath(url, &path)) return href;
  return path;
}

void ReadProps(const pugi::xml_node& prop, DavEntry* entry) {
  for (pugi::xml_node p : prop.children()) {
    std::string_view name = LocalName(p);
    if (name == "resourcetype") {
      entry->collection = static_cast<bool>(Child(p, "collection"));
    } else if (name == "getcontentlength") {
      std::string text = Text(p);
      int64_t length = 0;
      if (ReadSize(text, &length)) {
        entry->length = length;
      } else if (!text.empty()) {
        entry->bad_length = text.substr(0, 64);
      }
    } else if (name == "quota-available-bytes") {
      int64_t room = 0;
      if (ReadSize(Text(p), &room)) entry->quota_available = room;
    } else if (name == "getlastmodified") {
      entry->last_modified = Text(p);
    } else if (name == "getetag") {
      entry->etag = Text(p);
    } else if (name == "current-user-principal") {
      entry->principal = DecodeHref(Text(Child(p, "href")));
    } else if (name == "checksums") {
      // Each <oc:checksum> holds blank-separated "ALGORITHM:hex" words.
      std::string all;
      for (pugi::xml_node sum : p.children()) {
        std::string text = Text(sum);
        if (text.empty()) continue;
        if (!all.empty()) all += ' ';
        all += text;
      }
      entry->checksums = all;
    }
  }
}

}  // namespace

std::string DavEntry::Name() const {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

base::Error ParseMultistatus(const std::string& xml,
                             std::vector<DavEntry>* entries) {
  entries->clear();
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed)
    return base::Error(std::string("ответ PROPFIND не разобран: ") +
                       parsed.description());
  pugi::xml_node root = doc.document_element();
  if (LocalName(root) != "multistatus")
    return base::Error("ответ PROPFIND не является multistatus");
  for (pugi::xml_node response : root.children()) {
    if (LocalName(response) != "response") continue;
    DavEntry entry;
    entry.path = DecodeHref(Text(Child(response, "href")));
    for (pugi::xml_node propstat : response.children()) {
      if (LocalName(propstat) != "propstat") continue;
      if (!StatusIsOk(Text(Child(propstat, "status")))) continue;
      ReadProps(Child(propstat, "prop"), &entry);
    }
    entries->push_back(std::move(entry));
  }
  return base::Error();
}

}  // namespace webdav
