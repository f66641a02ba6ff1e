/*
 * Turns the error, status, group and whole-state values into JSON objects through Writer, with
 * members in the fixed order of the calls.
 */
#include "json/json_write.hpp"

namespace tavlo::json {
namespace {

// Keys in ascending byte order: the map's own order.
void writeTextMap(Writer& w, const store::TextMap& map) {
  w.beginObject();
  for (const auto& [key, value] : map) {
    // Map keys are data, so they need key()'s escaping; plainKey() would copy a quote raw and
    // break the JSON.
    w.key(key);
    w.string(value);
  }
  w.endObject();
}

}  // namespace

void writeValue(Writer& w, const ErrorBody& body) {
  w.beginObject();
  w.key("error");
  w.string(body.error);
  w.endObject();
}

void writeValue(Writer& w, const StatusBody& body) {
  w.beginObject();
  w.key("status");
  w.string(body.status);
  w.endObject();
}

void writeValue(Writer& w, const store::Group& group) {
  w.beginObject();
  w.key("id");
  w.string(group.id);
  w.key("name");
  w.string(group.name);
  w.key("code");
  w.string(group.code);
  w.key("startPort");
  w.integer(group.startPort);
  w.key("accent");
  w.string(group.accent);
  w.endObject();
}

void writeValue(Writer& w, const store::Tavlo& tavlo) {
  w.beginObject();
  w.key("groups");
  w.beginArray();
  // With no groups the loop writes nothing and the member is still present as [], just as an empty
  // map gives {}.
  for (const store::Group& group : tavlo.groups) writeValue(w, group);
  w.endArray();
  w.key("assignments");
  writeTextMap(w, tavlo.assignments);
  w.key("notes");
  writeTextMap(w, tavlo.notes);
  w.key("schemes");
  writeTextMap(w, tavlo.schemes);
  w.endObject();
}

}  // namespace tavlo::json
