/*
 * Holds the phrases that change lines use for start-up setting keys; the table is built on first
 * use, and Init makes that first use happen before later code needs it.
 */
#include "compare/init.h"

namespace compare {

const std::unordered_map<std::string, std::string>& settingNames() {
  static const std::unordered_map<std::string, std::string> m = {
      {"runs", "what it runs on start-up"},     {"then", "the arguments it runs with"},
      {"as", "the account it runs as"},         {"in", "the folder it starts in"},
      {"on", "the system it is built for"},     {"env", "an environment value"},
      {"port", "a port it opens"},              {"volume", "a folder it asks for"}};
  return m;
}

// Builds the comparison's tables before any command runs.
void Init() { settingNames(); }

}  // namespace compare
