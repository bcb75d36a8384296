// SPDX-License-Identifier: MIT
// Where the cluster is and which names live there, from the environment.
//
//   TORVISK_CLUSTER                 etcd client endpoints, comma-separated
//   TORVISK_CLUSTER_NAMES           canonical-name prefix (\SEM32\CLUSTER\)
//   TORVISK_CLUSTER_TTL             lease time in seconds (10)
//   TORVISK_CLUSTER_TIMEOUT         bound of the cluster work of one REXX call, seconds (5)
//   TORVISK_CLUSTER_CACERT, _CERT, _KEY   TLS files
//   TORVISK_CLUSTER_USER, _PASSWORD_FILE  etcd authentication
//   TORVISK_CLUSTER_HOST            this host's identity (the host name)
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sem/cluster/etcd_client.h"
#include "platform/sem/sem_names.h"

namespace torvisk::platform::cluster::internal {

struct ClusterConfig {
  bool enabled = false;
  EtcdSettings etcd;
  std::string namesPrefix = "\\SEM32\\CLUSTER\\";
  uint32_t ttlSeconds = 10;
  std::string hostId;
  std::string userName;  // the local user, which names the key space
  // TORVISK_CLUSTER_USER names another local account: that user's etcd
  // credentials, whose role is meant for /torvisk/<that user>/, used for
  // this user's keys. Refused (ERROR_ACCESS_DENIED) before anything is sent.
  bool credentialsOfAnotherUser = false;
};

using EnvironmentReader = std::function<const char*(const char*)>;
ClusterConfig ReadClusterConfig(const EnvironmentReader& getenv);

// The process's configuration, read once.
const ClusterConfig& ProcessClusterConfig();

// True when the canonical name lies under the prefix. A prefix written
// for one kind ("\SEM32\X\") covers the same names of the other kind
// ("\SEM\X\"): the part after the kind's own prefix is compared.
bool NameUnderPrefix(SemKind kind, const std::string& canonical, const std::string& prefix);

}  // namespace torvisk::platform::cluster::internal
