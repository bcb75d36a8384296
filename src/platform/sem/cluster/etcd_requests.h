// SPDX-License-Identifier: MIT
// Builders for the gateway's request bodies and readers for its answers.
// The gateway writes 64-bit numbers as strings and leaves out fields that
// hold their default (0, false, empty).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sem/cluster/etcd_client.h"

namespace torvisk::platform::cluster::internal {

struct KeyValue {
  std::string key;
  std::string value;
  int64_t createRevision = 0;
  int64_t modRevision = 0;
  int64_t version = 0;
  int64_t lease = 0;
};

Json PutOp(const std::string& key, const std::string& value, int64_t lease = 0, bool prevKv = false);
Json DeleteOp(const std::string& key, const std::string& rangeEnd = "");
Json RangeOp(const std::string& key, const std::string& rangeEnd = "");
Json TxnOp(const Json& txn);  // a nested transaction

// Compares: target is "VERSION", "CREATE", "MOD" or "VALUE"; result
// "EQUAL", "GREATER", "LESS" or "NOT_EQUAL". With a range end every key
// of the range must pass (an empty range compares as one absent key).
Json Compare(const std::string& key, const char* target, const char* result, int64_t number,
             const std::string& rangeEnd = "");

// Compares the key's value with `value` ("EQUAL", "NOT_EQUAL"...).
Json CompareValue(const std::string& key, const char* result, const std::string& value);

Json Txn(std::vector<Json> compares, std::vector<Json> success, std::vector<Json> failure);

// Readers; they never throw (a field missing or of another type reads as
// its default).
int64_t Number(const Json& object, const char* field);
bool Flag(const Json& object, const char* field);
int64_t HeaderRevision(const Json& answer);
std::vector<KeyValue> Kvs(const Json& rangeAnswer);
KeyValue ReadKv(const Json& kv);
// The answer of op `index` of a transaction's responses ("response_put"...).
Json TxnResponse(const Json& txnAnswer, size_t index, const char* kind);

}  // namespace torvisk::platform::cluster::internal
