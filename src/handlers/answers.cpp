#include "handlers/answers.hpp"

namespace tavlo::handlers {
namespace {

std::string_view sectionKey(store::SnapshotVisitor::Section section) {
  using Section = store::SnapshotVisitor::Section;
  switch (section) {
    case Section::groups: return "groups";
    case Section::assignments: return "assignments";
    case Section::notes: return "notes";
    case Section::schemes: return "schemes";
  }
  return {};
}

void writeGroup(json::Writer& w, std::string_view id, std::string_view name, std::string_view code,
                std::int64_t startPort, std::string_view accent) {
  w.beginObject();
  w.plainKey("id");
  w.string(id);
  w.plainKey("name");
  w.string(name);
  w.plainKey("code");
  w.string(code);
  w.plainKey("startPort");
  w.integer(startPort);
  w.plainKey("accent");
  w.string(accent);
  w.endObject();
}

}  // namespace

void writeValue(json::Writer& w, const ErrorBody& body) {
  w.beginObject();
  w.plainKey("error");
  w.string(body.error);
  w.endObject();
}

void writeValue(json::Writer& w, const StatusBody& body) {
  w.beginObject();
  w.plainKey("status");
  w.string(body.status);
  w.endObject();
}

void writeValue(json::Writer& w, const store::Group& group) {
  writeGroup(w, group.id, group.name, group.code, group.startPort, group.accent);
}

void writeValue(json::Writer& w, const store::Tavlo& tavlo) {
  using Section = store::SnapshotVisitor::Section;
  SnapshotWriter out(w);
  out.begin(Section::groups);
  for (const store::Group& g : tavlo.groups) out.group({g.id, g.name, g.code, g.startPort, g.accent});
  const std::pair<Section, const text::TextMap*> maps[] = {
      {Section::assignments, &tavlo.assignments}, {Section::notes, &tavlo.notes}, {Section::schemes, &tavlo.schemes}};
  for (const auto& [section, map] : maps) {
    out.begin(section);
    for (const auto& [key, value] : *map) out.entry(key, value);
  }
  out.finish();
}

void beginJSON(http::Response& res, int status) {
  res.status = status;
  res.set("Content-Type", "application/json; charset=utf-8");
  res.set("Cache-Control", "no-store");
  res.body.clear();
}

void writeStoreError(http::Response& res, std::error_code error, std::string_view invalidMessage) {
  int status = 500;
  std::string_view message = "保存分组数据失败";
  if (error == store::Errc::invalid) {
    status = 400;
    message = invalidMessage;
  } else if (error == store::Errc::conflict) {
    status = 409;
    message = "已有同名分组，请使用其他名称。";
  } else if (error == store::Errc::notFound) {
    status = 404;
    message = "分组不存在";
  } else if (error == store::Errc::notEmpty) {
    status = 409;
    message = "栖盒上已经有分组数据";
  }
  writeJSON(res, status, ErrorBody{message});
}

void SnapshotWriter::begin(Section section) {
  if (inGroups_) w_.endArray();
  if (inMap_) w_.endObject();
  if (section == Section::groups) w_.beginObject();
  w_.plainKey(sectionKey(section));
  inGroups_ = section == Section::groups;
  inMap_ = !inGroups_;
  if (inGroups_) {
    w_.beginArray();
  } else {
    w_.beginObject();
  }
}

void SnapshotWriter::group(const store::GroupView& g) { writeGroup(w_, g.id, g.name, g.code, g.startPort, g.accent); }

void SnapshotWriter::entry(std::string_view key, std::string_view value) {
  w_.key(key);
  w_.string(value);
}

void SnapshotWriter::finish() {
  if (inGroups_) w_.endArray();
  if (inMap_) w_.endObject();
  w_.endObject();
}

}  // namespace tavlo::handlers
