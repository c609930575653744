#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelvor {

// Named arguments of a message, filled in order of their names.
using MessageArgs = std::map<std::string, std::string>;

// Key -> text. Plural entries are kept by their "other" form, the only one the
// command line uses; entries of any other shape are left out, so they read as their key.
struct MessageCatalog {
  std::unordered_map<std::string, std::string> texts;
};

// nullopt when the document is not a JSON object.
std::optional<MessageCatalog> parse_message_catalog(std::string_view json);

// The program's own catalog, parsed on first use (thread-safe) and never changed.
const MessageCatalog& message_catalog();

// The text of a key (the key itself when the catalog lacks it) with its arguments filled in.
std::string message_text(const MessageCatalog& catalog, std::string_view key, const MessageArgs& args);
std::string message_text(std::string_view key, const MessageArgs& args = {});

// message_text, then " (detail)" when there is a detail, its line feeds turned into "; ".
std::string message_with_detail(std::string_view key, const MessageArgs& args, std::string_view detail);

}  // namespace zelvor
