/*
 * Looks up message texts by key and fills in their arguments. The compiled-in JSON is parsed once
 * into a shared catalog, and the lookups without a catalog argument read from that one. A lookup
 * copies the text before replacing placeholders, so the catalog itself stays unchanged.
 */
#include "strings/messages.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "strings/catalog_en.h"

namespace zelvor {

std::optional<MessageCatalog> parse_message_catalog(std::string_view json) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // ends in nullopt as well.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  MessageCatalog catalog;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_string()) {
      catalog.texts.emplace(key, value.get<std::string>());
    } else if (value.is_object()) {
      auto other = value.find("other");
      if (other != value.end() && other->is_string()) catalog.texts.emplace(key, other->get<std::string>());
    }
  }
  return catalog;
}

const MessageCatalog& message_catalog() {
  static std::once_flag once;
  static MessageCatalog catalog;
  // Threads that arrive during the first call wait here until the catalog is filled; later reads
  // need no lock.
  std::call_once(once, [] {
    auto parsed = parse_message_catalog(catalog_en_json());
    if (!parsed) {
      // The document is compiled in: this can only be a broken build.
      std::fputs("zelvor-cli: ui/locales' catalog is a JSON object\n", stderr);
      std::abort();
    }
    catalog = std::move(*parsed);
  });
  return catalog;
}

namespace {

void replace_all(std::string& text, const std::string& placeholder, const std::string& value) {
  size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    // Continues after the inserted value, so a value that contains the placeholder is not expanded
    // again and the loop ends.
    at += value.size();
  }
}

}  // namespace

std::string message_text(const MessageCatalog& catalog, std::string_view key, const MessageArgs& args) {
  auto found = catalog.texts.find(std::string(key));
  std::string text = found != catalog.texts.end() ? found->second : std::string(key);
  // Each pass scans the whole text, including values put in by earlier passes.
  for (const auto& [name, value] : args) replace_all(text, "{" + name + "}", value);
  return text;
}

std::string message_text(std::string_view key, const MessageArgs& args) {
  return message_text(message_catalog(), key, args);
}

std::string message_with_detail(std::string_view key, const MessageArgs& args, std::string_view detail) {
  std::string text = message_text(key, args);
  if (detail.empty()) return text;
  std::string flat(detail);
  replace_all(flat, "\n", "; ");
  return text + " (" + flat + ")";
}

}  // namespace zelvor
