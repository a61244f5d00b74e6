/*
 * Builds the list of media that a combined schedule uses and converts it to and from JSON.
 * Building walks the schedule's scenes and passes their items to one collector, with a shared set
 * of seen paths, so a path used in several scenes is considered once. Videos and images are
 * checked on disk there, and their device and inode are kept beside the manifest, outside the
 * JSON. Reading goes the other way: absent keys take defaults, while a value of the wrong type
 * throws and no partial manifest is returned.
 */
#include "app/core/sync/content_manifest.h"

#include <sys/stat.h>

#include <set>
#include <string>

namespace quorvel {

namespace {

using OJson = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& what) { throw ContentManifestError("manifest: " + what); }

// The pointer refers into obj and is valid only while obj lives unchanged. Null means the key is
// absent; a key holding JSON null is found, so the typed readers below refuse it.
const OJson* member(const OJson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

QString readString(const OJson& obj, const char* key) {
  const OJson* m = member(obj, key);
  if (!m) return {};
  if (!m->is_string()) fail(std::string(key) + " is not a string");
  return QString::fromStdString(m->get<std::string>());
}

bool readBool(const OJson& obj, const char* key) {
  const OJson* m = member(obj, key);
  if (!m) return false;
  if (!m->is_boolean()) fail(std::string(key) + " is not a boolean");
  return m->get<bool>();
}

int64_t readSize(const OJson& obj, const char* key) {
  const OJson* m = member(obj, key);
  if (!m) return 0;
  if (!m->is_number_integer()) fail(std::string(key) + " is not an integer");
  // The JSON library counts unsigned numbers as integers too, so the upper bound needs its own
  // test. 9223372036854775808, one above INT64_MAX, is refused here; the conversion below would
  // turn it negative.
  if (m->is_number_unsigned() && m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    fail(std::string(key) + " is out of range");
  }
  return m->get<int64_t>();
}

const char* contentTypeName(ContentType t) {
  switch (t) {
    case ContentType::video: return "video";
    case ContentType::image: return "image";
    case ContentType::webpage: return "webpage";
  }
  return "video";
}

void collectFromItems(const ContentItems& items, BuiltContentManifest& out, std::set<std::string>& seen) {
  for (const auto& [display, item] : items) {
    if (!item) continue;
    // The path is marked as seen before the disk check, so a file that is missing at its first use
    // is not looked up again for later scenes.
    if (!seen.insert(item->path).second) continue;
    ContentManifestEntry e;
    e.serverPath = QString::fromStdString(item->path);
    e.contentType = item->type;
    // An address in any letter case ("HTTPS://…") is an address, as everywhere else.
    e.isUrl = item->isUrl();
    // Both flags must be set before isDownloadable() is asked, since it is derived from them. A
    // web page is one or the other, so it never reaches the disk check.
    e.isLocalHtml = item->isWebpage() && !e.isUrl;
    if (e.isDownloadable()) {
      struct stat st {};
      // stat follows symbolic links, so the size, device and inode recorded are those of the file
      // a link points to. A directory fails the regular-file test and gets no entry.
      if (::stat(item->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      e.fileSize = static_cast<int64_t>(st.st_size);
      out.served[e.serverPath] = ServedFile{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    e.filename = e.isUrl ? QString() : lastPathComponent(e.serverPath);
    out.manifest.entries.push_back(std::move(e));
  }
}

}  // namespace

ContentManifestTooLarge::ContentManifestTooLarge(int64_t entries)
    : ContentManifestError("manifest: " + std::to_string(entries) + " entries, more than the " +
                           std::to_string(kMaxManifestEntries) + " accepted"),
      entries_(entries) {}

// Takes the later of the two separators, so mixed paths work: in a/b\c.mp4 they are at 1 and 3,
// and the text from 4 on is c.mp4. With neither, both searches give -1 and the whole path is
// returned; a path ending in a separator gives an empty name.
QString lastPathComponent(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.mid(cut + 1);
}

OJson ContentManifestEntry::toJson() const {
  OJson j = OJson::object();
  j["serverPath"] = serverPath.toStdString();
  j["filename"] = filename.toStdString();
  j["fileSize"] = fileSize;
  j["contentType"] = contentTypeName(contentType);
  j["isUrl"] = isUrl;
  j["isLocalHtml"] = isLocalHtml;
  return j;
}

ContentManifestEntry ContentManifestEntry::fromJson(const OJson& json) {
  if (!json.is_object()) fail("an entry is not an object");
  ContentManifestEntry e;
  e.serverPath = readString(json, "serverPath");
  e.filename = readString(json, "filename");
  e.fileSize = readSize(json, "fileSize");
  const QString type = member(json, "contentType") ? readString(json, "contentType") : QString("video");
  // Any text other than image or webpage reads as video, so an unknown type name is not an error,
  // though a value that is not a string is.
  e.contentType = type == "image" ? ContentType::image : type == "webpage" ? ContentType::webpage : ContentType::video;
  e.isUrl = readBool(json, "isUrl");
  e.isLocalHtml = readBool(json, "isLocalHtml");
  return e;
}

std::vector<ContentManifestEntry> ContentManifest::downloadableFiles() const {
  std::vector<ContentManifestEntry> out;
  for (const auto& e : entries)
    if (e.isDownloadable()) out.push_back(e);
  return out;
}

std::vector<ContentManifestEntry> ContentManifest::webUrls() const {
  std::vector<ContentManifestEntry> out;
  for (const auto& e : entries)
    if (e.isUrl) out.push_back(e);
  return out;
}

std::vector<ContentManifestEntry> ContentManifest::skippedLocalHtml() const {
  std::vector<ContentManifestEntry> out;
  for (const auto& e : entries)
    if (e.isLocalHtml) out.push_back(e);
  return out;
}

int64_t ContentManifest::totalDownloadBytes() const {
  int64_t total = 0;
  for (const auto& e : entries)
    if (e.isDownloadable()) total += e.fileSize;
  return total;
}

OJson ContentManifest::toJson() const {
  OJson j = OJson::object();
  OJson list = OJson::array();
  for (const auto& e : entries) list.push_back(e.toJson());
  j["entries"] = std::move(list);
  j["schedule"] = schedule;
  return j;
}

ContentManifest ContentManifest::fromJson(const OJson& json) {
  if (!json.is_object()) fail("not an object");
  ContentManifest m;
  if (const OJson* list = member(json, "entries")) {
    if (!list->is_array()) fail("entries is not an array");
    // The count is checked before space is reserved or any entry is converted, so an oversized
    // list costs no further work here.
    if (static_cast<int64_t>(list->size()) > kMaxManifestEntries) {
      throw ContentManifestTooLarge(static_cast<int64_t>(list->size()));
    }
    m.entries.reserve(list->size());
    for (const auto& e : *list) m.entries.push_back(ContentManifestEntry::fromJson(e));
  }
  if (const OJson* s = member(json, "schedule")) {
    if (!s->is_object()) fail("schedule is not an object");
    m.schedule = *s;
  }
  return m;
}

BuiltContentManifest buildContentManifest(const CombinedSchedule& schedule) {
  BuiltContentManifest out;
  std::set<std::string> seen;
  for (const auto& [dayType, day] : schedule.timeOfDaySchedule.daySchedules) {
    for (const auto& scene : day.scenes) collectFromItems(scene.contentItems, out, seen);
  }
  for (const auto& scene : schedule.intervalSchedule.scenes) collectFromItems(scene.contentItems, out, seen);
  // The schedule is stored whole, so it can still name files that were left out of the entries
  // because the disk check failed.
  out.manifest.schedule = schedule.toJson();
  return out;
}

}  // namespace quorvel
