#include "webdav/propfind.h"

#include <charconv>
#include <cstdlib>
#include <pugixml.hpp>
#include <string_view>
#include <utility>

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

// The memory a multistatus may take once parsed, beside its text: three
// times what a listing of the most chunks a file may have (10000) takes.
// Markup packed tighter than any server writes (8 MiB of "<a>" would take
// 200 MiB) fails the parse instead.
constexpr size_t kParseBudget = size_t{24} << 20;
// The most resources a multistatus may list: twice the most chunks of a
// file, and the folder that holds them.
constexpr size_t kMaxEntries = 20000;

// What the parse under way on this thread may still take; null when no
// parse of ours is under way.
thread_local size_t* parse_budget = nullptr;

void* AllocateWithinBudget(size_t size) {
  if (parse_budget) {
    if (size > *parse_budget) return nullptr;  // the parse fails
    *parse_budget -= size;
  }
  return std::malloc(size);
}

// Parses |xml| in place into |doc|, taking at most kParseBudget bytes.
// Each element's text is kept in the element itself rather than in a node
// of its own.
pugi::xml_parse_result ParseWithinBudget(std::string* xml,
                                         pugi::xml_document* doc) {
  static const bool installed = [] {
    pugi::set_memory_management_functions(AllocateWithinBudget, std::free);
    return true;
  }();
  (void)installed;
  size_t budget = kParseBudget;
  parse_budget = &budget;
  pugi::xml_parse_result parsed = doc->load_buffer_inplace(
      xml->data(), xml->size(), pugi::parse_default | pugi::parse_embed_pcdata);
  parse_budget = nullptr;
  return parsed;
}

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

base::Error ParseMultistatus(std::string xml, std::vector<DavEntry>* entries) {
  entries->clear();
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = ParseWithinBudget(&xml, &doc);
  if (parsed.status == pugi::status_out_of_memory)
    return base::Error(
        "ответ PROPFIND не разобран: в нём слишком много элементов");
  if (!parsed)
    return base::Error(std::string("ответ PROPFIND не разобран: ") +
                       parsed.description());
  pugi::xml_node root = doc.document_element();
  if (LocalName(root) != "multistatus")
    return base::Error("ответ PROPFIND не является multistatus");
  for (pugi::xml_node response : root.children()) {
    if (LocalName(response) != "response") continue;
    if (entries->size() == kMaxEntries) {
      entries->clear();
      return base::Error("ответ PROPFIND перечисляет больше " +
                         std::to_string(kMaxEntries) + " ресурсов");
    }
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
