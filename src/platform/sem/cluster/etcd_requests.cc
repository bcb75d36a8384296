// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/etcd_requests.h"

#include <cstdlib>

#include "platform/sem/cluster/base64.h"

namespace torvisk::platform::cluster::internal {

// Translates between C++ values and the JSON of etcd's gateway, in both directions. The operation
// builders and the compares yield fragments that Txn gathers into one body, and TxnOp wraps such a
// body so that it can stand as an operation inside another. On the way back TxnResponse picks one
// operation's answer, Kvs or HeaderRevision reads it, and ReadKv turns an entry into a KeyValue.
// Keys and values are raw bytes to the caller and base64 in the JSON. No state is kept between
// calls.
Json PutOp(const std::string& key, const std::string& value, int64_t lease, bool prevKv) {
  Json put = {{"key", Base64Encode(key)}, {"value", Base64Encode(value)}};
  // Lease 0 stands for no lease, so the field is left out; another id goes as a decimal string, 77
  // as "77".
  if (lease != 0) put["lease"] = std::to_string(lease);
  if (prevKv) put["prev_kv"] = true;
  return Json{{"request_put", put}};
}

Json DeleteOp(const std::string& key, const std::string& rangeEnd) {
  Json del = {{"key", Base64Encode(key)}};
  // With no range end the request covers the one key alone.
  if (!rangeEnd.empty()) del["range_end"] = Base64Encode(rangeEnd);
  return Json{{"request_delete_range", del}};
}

Json RangeOp(const std::string& key, const std::string& rangeEnd) {
  Json range = {{"key", Base64Encode(key)}};
  if (!rangeEnd.empty()) range["range_end"] = Base64Encode(rangeEnd);
  return Json{{"request_range", range}};
}

Json TxnOp(const Json& txn) { return Json{{"request_txn", txn}}; }

Json Compare(const std::string& key, const char* target, const char* result, int64_t number,
             const std::string& rangeEnd) {
  Json c = {{"key", Base64Encode(key)}, {"target", target}, {"result", result}};
  std::string t(target);
  // The number has to sit under the field that belongs to the target. CREATE with EQUAL and 0
  // yields create_revision "0", which passes while the key does not exist.
  const char* field = t == "VERSION" ? "version" : t == "CREATE" ? "create_revision" : "mod_revision";
  c[field] = std::to_string(number);
  if (!rangeEnd.empty()) c["range_end"] = Base64Encode(rangeEnd);
  return c;
}

Json CompareValue(const std::string& key, const char* result, const std::string& value) {
  return Json{{"key", Base64Encode(key)}, {"target", "VALUE"}, {"result", result}, {"value", Base64Encode(value)}};
}

Json Txn(std::vector<Json> compares, std::vector<Json> success, std::vector<Json> failure) {
  Json txn = Json::object();
  txn["compare"] = Json(std::move(compares));
  txn["success"] = Json(std::move(success));
  txn["failure"] = Json(std::move(failure));
  if (txn["compare"].is_null()) txn["compare"] = Json::array();
  if (txn["success"].is_null()) txn["success"] = Json::array();
  if (txn["failure"].is_null()) txn["failure"] = Json::array();
  return txn;
}

int64_t Number(const Json& object, const char* field) {
  if (!object.is_object()) return 0;
  auto it = object.find(field);
  if (it == object.end()) return 0;
  // "42" reads as 42; text with no leading number gives 0, and a number beyond 64 bits is clamped
  // to the nearest limit rather than wrapped.
  if (it->is_string()) return strtoll(it->get_ref<const std::string&>().c_str(), nullptr, 10);
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

bool Flag(const Json& object, const char* field) {
  if (!object.is_object()) return false;
  auto it = object.find(field);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

int64_t HeaderRevision(const Json& answer) {
  if (!answer.is_object()) return 0;
  auto it = answer.find("header");
  return it == answer.end() ? 0 : Number(*it, "revision");
}

static std::string Bytes(const Json& object, const char* field) {
  if (!object.is_object()) return "";
  auto it = object.find(field);
  if (it == object.end() || !it->is_string()) return "";
  std::string bytes;
  // Text that does not decode reads as empty, so a caller cannot tell it from a missing field.
  if (!Base64Decode(it->get_ref<const std::string&>(), &bytes)) return "";
  return bytes;
}

KeyValue ReadKv(const Json& kv) {
  KeyValue out;
  out.key = Bytes(kv, "key");
  out.value = Bytes(kv, "value");
  out.createRevision = Number(kv, "create_revision");
  out.modRevision = Number(kv, "mod_revision");
  out.version = Number(kv, "version");
  out.lease = Number(kv, "lease");
  return out;
}

std::vector<KeyValue> Kvs(const Json& rangeAnswer) {
  std::vector<KeyValue> out;
  if (!rangeAnswer.is_object()) return out;
  auto it = rangeAnswer.find("kvs");
  if (it == rangeAnswer.end() || !it->is_array()) return out;
  for (const Json& kv : *it) out.push_back(ReadKv(kv));
  return out;
}

Json TxnResponse(const Json& txnAnswer, size_t index, const char* kind) {
  if (!txnAnswer.is_object()) return Json::object();
  auto it = txnAnswer.find("responses");
  // With two responses, index 2 already yields the empty object. Kvs reads that as no entries and
  // Number as 0, so callers can chain the readers without checking first.
  if (it == txnAnswer.end() || !it->is_array() || index >= it->size()) return Json::object();
  const Json& r = (*it)[index];
  auto k = r.find(kind);
  return k == r.end() ? Json::object() : *k;
}

}  // namespace torvisk::platform::cluster::internal
