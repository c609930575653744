// The models this program knows. Digests are not built in: they come with the model files,
// through ZELVOR_CATALOG, and a file without one is never fetched.
#include <string>

#include "model/catalog.h"

namespace zelvor {
namespace {

struct QnnChip {
  const char* chip;
  const char* signature;
  std::vector<std::string> platforms;
  uint64_t size;
};

// Signatures are compared part by part in qnn_rank, which needs at least three parts. The order
// here becomes the order of the editions, and choose_edition keeps the earlier of two equal ranks.
const QnnChip kChips[] = {
    {"sm8650", "57,75,8,1,0", {"android"}, 714'506'856},
    {"sm8750", "69,79,8,1,0", {"android"}, 713'568'872},
    {"sm8850", "87,81,8,1,0", {"android"}, 714'412'648},
    {"x1e80100", "60,73,8,1,1", {"android", "windows"}, 714'523'240},
    {"sc8480xp", "88,81,8,1,1", {"windows"}, 714'445'416},
};

// Makes one CPU edition with the full file, then a Core ML edition and one for each chip. The
// sizes are in bytes, and every file name starts with the id.
std::vector<Edition> editions(const std::string& id, uint64_t full, uint64_t slim, uint64_t aar) {
  std::vector<Edition> out;
  Edition cpu;
  cpu.name = "cpu";
  // The empty string is the digest, to be filled by apply_catalog_files. Leaving encoder unset is
  // what lets cpu_edition recognise this edition.
  cpu.model = {id + ".zvm", "", full};
  out.push_back(cpu);

  // Six editions hold their own copy of this entry, one Core ML and five QNN, so a change to its
  // size or digest has to reach all six, as files_named does by name.
  ModelFile slim_file{id + "-slim.zvm", "", slim};
  Edition coreml;
  coreml.name = "coreml";
  coreml.kind = EditionKind::coreml;
  coreml.min_macos = {15, 0};
  coreml.min_ios = {18, 0};
  coreml.model = slim_file;
  coreml.encoder = ModelFile{id + "-encoder.mlmodelc.aar", "", aar};
  out.push_back(coreml);

  for (const QnnChip& c : kChips) {
    Edition q;
    q.name = std::string("qnn-") + c.chip;
    q.kind = EditionKind::qnn;
    q.npu_signature = c.signature;
    q.platforms = c.platforms;
    q.model = slim_file;
    // For sm8650 this gives the id followed by "-sm8650.qnn", in the edition "qnn-sm8650".
    q.encoder = ModelFile{id + "-" + c.chip + ".qnn", "", c.size};
    out.push_back(q);
  }
  return out;
}

}  // namespace

Catalog builtin_catalog() {
  Catalog c;
  c.models.push_back({"parakeet-tdt-0.6b-v2", "english", "English", "English only", {"en"}, "",
                      editions("parakeet-tdt-0.6b-v2", 624'480'196, 12'115'524, 546'910'291)});
  c.models.push_back({"parakeet-tdt-0.6b-v3",
                      "multilingual",
                      "Multilingual",
                      "25 European languages",
                      {"en", "es", "fr", "de", "bg", "hr", "cs", "da", "nl", "et", "fi", "el", "hu",
                       "it", "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "sv", "ru", "uk"},
                      "https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3",
                      editions("parakeet-tdt-0.6b-v3", 647'552'644, 35'187'972, 545'275'075)});
  c.speaker = {"nemotron-3-diarization", "OpenMDW-1.1",
               {"nemotron-3-diarization.zvm", "", 100'498'048}};
  return c;
}

}  // namespace zelvor
