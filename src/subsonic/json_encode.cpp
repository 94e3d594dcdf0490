/*
 * Writes an answer tree as JSON text. writeValue dispatches on the value's kind and recurses
 * through lists and objects. toJSON runs it on a fresh writer and takes the result.
 */
#include "subsonic/json_encode.h"

namespace zz::subsonic {

void writeValue(json::Writer& w, const Value& v) {
  if (const bool* b = v.boolean()) {
    w.value(*b);
  } else if (const Number* n = v.number()) {
    // A number goes out as its stored text, raw and unquoted, so its digits are exactly the ones
    // the tree holds.
    w.raw(n->text);
  } else if (auto s = v.text()) {
    w.value(*s);
  } else if (const List* l = v.list()) {
    w.beginArray();
    for (const Value& item : *l) writeValue(w, item);
    w.endArray();
  } else if (const Object* o = v.object()) {
    writeObject(w, *o);
  } else {
    w.null();
  }
}

void writeObject(json::Writer& w, const Object& o) {
  w.beginObject();
  // A record keeps the order its fields were set in; a map goes out in byte order of its keys
  // through sorted().
  if (o.isRecord()) {
    for (const auto& [k, v] : o.entries()) {
      w.key(k);
      writeValue(w, v);
    }
  } else {
    for (const Object::Entry* e : o.sorted()) {
      w.key(e->first);
      writeValue(w, e->second);
    }
  }
  w.endObject();
}

std::string toJSON(const Value& v) {
  json::Writer w;
  writeValue(w, v);
  return w.take();
}

}  // namespace zz::subsonic
