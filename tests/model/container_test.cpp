// The container's structural checks, each triggered by a small fixture with its exact message.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/model/container.h"
#include "engine/model/format.h"
#include "zvm/writer.h"

namespace zelvor {
namespace {

namespace f = zvm_format;
using zvm::Layout;
using zvm::Writer;

// Runs container_check on buffers in memory and compares its message with an exact text. A table
// case starts from the same small valid Writer, may change it before it is serialized, and may
// then patch the bytes at positions taken from the Writer's layout, which reaches states such as
// bad offsets and counts. The helpers write in place, integers with the low byte first, and trust
// the caller for the position. The tests after the table call the check for sizes, a null buffer
// and the fields of a parsed container.
void put_u32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}
// Low byte first, as in put_u32: 264, or 0x108, becomes 08 01 followed by six zero bytes.
void put_u64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = char(v >> (8 * i));
}
// The whole field is cleared first, because leftovers of a longer text would join the new one:
// "sortformer" written over "parakeet-tdt" would read "sortformerdt". A text of len bytes or more
// fills the field and leaves no terminator.
void put_field(std::string& s, size_t at, size_t len, std::string_view text) {
  std::memset(&s[at], 0, len);
  std::memcpy(&s[at], text.data(), std::min(len, text.size()));
}

// A small valid recognizer container: two params, tensors t0 (f32 2x1) and t1 (q8 2x32),
// pieces "▁a" and "b", punctuation ".", metadata k=v.
Writer fixture() {
  // The table relies on these exact counts, names and sizes, both in its patches and in its
  // messages, so a change here has to be followed through the rows.
  Writer w("parakeet-tdt", "fixture");
  w.whole("a", 1);
  w.real("b", 0.5f);
  w.f32("t0", 2, 1, {1.0f, 2.0f});
  // The numbers are 2 dimensions, 2 rows, 32 columns and 64 bytes, one byte per q8 element.
  zvm::TensorEntry t1{"t1", f::kTypeQ8, 2, 2, 32, 64, nullptr};
  w.tensor(t1);
  // The literal is split before "a" because a hex escape takes as many hex digits as follow, and
  // "a" is one. The pieces are 4 bytes and 1 byte long, so the stored offsets, which start 4 bytes
  // into the vocabulary, are 0, 4 and 5. The "offsets backward" row turns the 4 into 6, and the
  // step down to 5 is then reported at piece 1.
  w.vocabulary({{"\xE2\x96\x81" "a", 1}, {"b", 1}}, ".");
  // The "padding byte" row patches the last byte before the tensor data, so the tables here must
  // not end exactly where the data starts; otherwise that byte would belong to the metadata.
  w.metadata("k", "v");
  return w;
}

// A size_override of 0 stands for the buffer's real length, so a length of zero cannot be asked
// for here. A larger size than the buffer is usable only when the check fails before it reads past
// the end.
std::string check(const std::string& bytes, uint64_t size_override = 0) {
  Container c;
  // If the check failed without writing a reason, this text would show up in the comparison.
  char reason[256] = "unchanged";
  int rc = container_check(reinterpret_cast<const uint8_t*>(bytes.data()),
                           size_override ? size_override : bytes.size(), c, reason, sizeof reason);
  return rc == 0 ? "ok" : reason;
}

// Gives the place of the tensor's entry in the table. The layout's own tensor_at[i] is something
// else, the offset of the tensor's data, and the rows below use both.
size_t tensor_at(const Layout& l, size_t i) { return l.tensors_at + f::kTensorSize * i; }
size_t param_at(const Layout& l, size_t i) { return l.params_at + f::kParamSize * i; }

// A case may use both functions, as when a tensor is first made larger and then moved so that it
// overlaps another.
struct Case {
  const char* what;
  std::function<void(Writer&)> build;                   // changes before writing (may be null)
  std::function<void(std::string&, const Layout&)> patch;  // changes to the bytes (may be null)
  std::string expect;
};

class ContainerCheck : public testing::TestWithParam<Case> {};

TEST_P(ContainerCheck, GivesItsMessage) {
  const Case& c = GetParam();
  Writer w = fixture();
  if (c.build) c.build(w);
  std::string bytes = w.bytes();
  // The layout is read after build and bytes(), so the patch gets positions that match the changed
  // model. Patching does not update it: l still describes the file as it was written.
  if (c.patch) c.patch(bytes, w.layout());
  EXPECT_EQ(check(bytes), c.expect) << c.what;
}

// Where an expected text calls fixture(), it takes its numbers from the unchanged model, so such a
// row must leave build null. The reserved header bytes are numbered from offset 208, which makes
// byte 210 number 2 and byte 255 number 47. The "punctuation length" row goes back 5 bytes from
// the vocabulary's end: 4 for the length field and 1 for the "." after it.
const Case kCases[] = {
    {"valid fixture", nullptr, nullptr, "ok"},
    {"255 bytes", nullptr, [](std::string& b, const Layout&) { b.resize(255); },
     "255 bytes is shorter than a header"},
    {"256 bytes pass the length check", nullptr, [](std::string& b, const Layout&) { b.resize(256); },
     "the header says " + std::to_string(fixture().layout().file_size) + " bytes and there are 256"},
    {"zip archive", nullptr,
     [](std::string& b, const Layout&) { std::memcpy(&b[0], "\x50\x4B\x03\x04", 4); },
     "not a zelvor model file (magic 04034b50)"},
    {"version 2", nullptr, [](std::string& b, const Layout&) { put_u32(b, f::kVersionAt, 2); },
     "model file version 2; this build reads 1"},
    {"file size field", nullptr,
     [](std::string& b, const Layout&) { b.append(64, '\0'); },
     "the header says " + std::to_string(fixture().layout().file_size) + " bytes and there are " +
         std::to_string(fixture().layout().file_size + 64)},
    {"stray byte after the architecture", nullptr,
     [](std::string& b, const Layout&) { b[f::kArchAt + 13] = 'x'; },
     "the architecture is neither parakeet-tdt nor sortformer"},
    {"architecture with a suffix", nullptr,
     [](std::string& b, const Layout&) { put_field(b, f::kArchAt, f::kArchLen, "parakeet-tdt-v2"); },
     "the architecture is neither parakeet-tdt nor sortformer"},
    {"architecture without NUL", nullptr,
     [](std::string& b, const Layout&) { std::memset(&b[f::kArchAt], 'p', f::kArchLen); },
     "the architecture is neither parakeet-tdt nor sortformer"},
    {"empty name", nullptr, [](std::string& b, const Layout&) { b[f::kNameAt] = 0; },
     "the model's name is empty or not terminated"},
    {"name without NUL", nullptr,
     [](std::string& b, const Layout&) { std::memset(&b[f::kNameAt], 'n', f::kNameLen); },
     "the model's name is empty or not terminated"},
    {"reserved byte 2", nullptr, [](std::string& b, const Layout&) { b[210] = 1; },
     "reserved header byte 2 is not zero"},
    {"reserved byte 47", nullptr, [](std::string& b, const Layout&) { b[255] = 1; },
     "reserved header byte 47 is not zero"},
    {"byte 180 is free", nullptr, [](std::string& b, const Layout&) { b[180] = 0x7F; }, "ok"},
    {"0 params", nullptr, [](std::string& b, const Layout&) { put_u32(b, f::kParamCountAt, 0); },
     "0 params"},
    {"257 params", nullptr, [](std::string& b, const Layout&) { put_u32(b, f::kParamCountAt, 257); },
     "257 params"},
    {"256 params",
     [](Writer& w) {
       // The fixture already has two params, so counting from 2 adds 254 and reaches 256, the
       // largest count accepted.
       for (int i = 2; i < 256; ++i) w.whole("p" + std::to_string(i), 0);
     },
     nullptr, "ok"},
    {"0 tensors", nullptr, [](std::string& b, const Layout&) { put_u32(b, f::kTensorCountAt, 0); },
     "0 tensors"},
    {"4097 tensors", nullptr,
     [](std::string& b, const Layout&) { put_u32(b, f::kTensorCountAt, 4097); }, "4097 tensors"},
    {"params offset", nullptr,
     [](std::string& b, const Layout&) { put_u64(b, f::kParamsOffsetAt, 264); },
     "the params do not follow the header"},
    {"tensor table offset", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, f::kTensorsOffsetAt, l.tensors_at + 40); },
     "the tensor table does not follow the params"},
    {"more tensors than the file holds", nullptr,
     [](std::string& b, const Layout&) {
       // 4096 is the largest count accepted, so the count itself passes and the check gets as far
       // as the table's extent.
       put_u32(b, f::kTensorCountAt, 4096);
       // The offset is moved to where a table of that count would end: 256 for the header, 80 for
       // two params, and 96 for each tensor, 393552 in total. It therefore agrees with the count,
       // and what is left to refuse is that it lies beyond the end of the file.
       put_u64(b, f::kVocabOffsetAt, 256 + 80 + 96 * 4096);
     },
     "the vocabulary is misplaced or runs past the end of the file"},
    {"vocabulary offset", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, f::kVocabOffsetAt, l.vocab_at + 1); },
     "the vocabulary is misplaced or runs past the end of the file"},
    {"vocabulary past the end", nullptr,
     [](std::string& b, const Layout&) { put_u64(b, f::kVocabSizeAt, b.size()); },
     "the vocabulary is misplaced or runs past the end of the file"},
    {"metadata offset", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, f::kMetaOffsetAt, l.meta_at - 1); },
     "the metadata is misplaced or runs past the end of the file"},
    {"metadata past the end", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, f::kMetaSizeAt, b.size() - l.meta_at + 1); },
     "the metadata is misplaced or runs past the end of the file"},
    {"data offset", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, f::kDataOffsetAt, l.data_at + 64); },
     "the tensor data does not start after the tables"},
    {"padding byte", nullptr,
     [](std::string& b, const Layout& l) { b[l.data_at - 1] = 1; },
     "padding byte " + std::to_string(fixture().layout().data_at - 1) + " is not zero"},
    {"31-byte key", [](Writer& w) { w.whole(std::string(31, 'k'), 0); }, nullptr, "ok"},
    {"32-byte key", nullptr,
     [](std::string& b, const Layout& l) { std::memset(&b[param_at(l, 1)], 'k', 32); },
     "param 1: the key is empty or not terminated"},
    {"empty key", nullptr, [](std::string& b, const Layout& l) { b[param_at(l, 0)] = 0; },
     "param 0: the key is empty or not terminated"},
    {"kind 1 passes", [](Writer& w) { w.param("c", 1, 0); }, nullptr, "ok"},
    {"kind 3", [](Writer& w) { w.param("c", 3, 0); }, nullptr, "param c: kind 3"},
    {"duplicate key", nullptr,
     [](std::string& b, const Layout& l) { put_field(b, param_at(l, 1), 32, "a"); },
     "param a appears twice"},
    {"metadata of size 0", [](Writer& w) { w.metadata_raw(""); }, nullptr, "ok"},
    {"metadata key without value", [](Writer& w) { w.metadata_raw(std::string("k\0", 2)); },
     nullptr, "a metadata key with no value"},
    {"metadata key with empty value", [](Writer& w) { w.metadata_raw(std::string("k\0\0", 3)); },
     nullptr, "ok"},
    {"empty metadata key", [](Writer& w) { w.metadata_raw(std::string("k\0v\0\0v\0", 7)); },
     nullptr, "an empty metadata key"},
    {"unterminated metadata", [](Writer& w) { w.metadata_raw(std::string("k\0v", 3)); }, nullptr,
     "the metadata's last string is not terminated"},
    {"metadata not UTF-8", [](Writer& w) { w.metadata_raw(std::string("k\0\xC0\x80\0", 5)); },
     nullptr, "a metadata string is not UTF-8"},
    {"tensor without name", nullptr,
     [](std::string& b, const Layout& l) { std::memset(&b[tensor_at(l, 1)], 'x', 48); },
     "tensor 1: the name is empty or not terminated"},
    {"tensor type 2", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, tensor_at(l, 0) + f::kTypeAt, 2); },
     "tensor t0: type 2"},
    {"3 dimensions", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, tensor_at(l, 0) + f::kDimsAt, 3); },
     "tensor t0: shape 2x1 in 3 dimensions"},
    {"vector with 2 columns", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, tensor_at(l, 0) + f::kColsAt, 2); },
     "tensor t0: shape 2x2 in 1 dimensions"},
    {"0 rows", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, tensor_at(l, 1) + f::kRowsAt, 0); },
     "tensor t1: shape 0x32 in 2 dimensions"},
    {"misaligned offset", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, tensor_at(l, 0) + f::kOffsetAt, l.tensor_at[0] + 4); },
     "tensor t0: offset " + std::to_string(fixture().layout().tensor_at[0] + 4) +
         " is misaligned or inside the tables"},
    {"offset inside the tables", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, tensor_at(l, 0) + f::kOffsetAt, l.data_at - 64); },
     "tensor t0: offset " + std::to_string(fixture().layout().data_at - 64) +
         " is misaligned or inside the tables"},
    {"tensor past the end", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, tensor_at(l, 1) + f::kOffsetAt, l.file_size); },
     "tensor t1 runs past the end of the file"},
    {"one byte per f32 element", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, tensor_at(l, 0) + f::kSizeAt, 2); },
     "tensor t0: 2 bytes for 2x1"},
    {"tensor reserved bytes", nullptr,
     [](std::string& b, const Layout& l) { b[tensor_at(l, 1) + 95] = 1; },
     "tensor t1: reserved bytes are not zero"},
    // q8 sizes are rows x columns bytes, which lets a tensor end at any byte.
    {"touching tensors",
     [](Writer& w) { w.tensor({"t0", f::kTypeQ8, 1, 64, 1, 64, nullptr}); }, nullptr, "ok"},
    {"one byte of overlap",
     [](Writer& w) { w.tensor({"t0", f::kTypeQ8, 1, 65, 1, 65, nullptr}); },
     [](std::string& b, const Layout& l) { put_u64(b, tensor_at(l, 1) + f::kOffsetAt, l.tensor_at[0] + 64); },
     "tensors t0 and t1 overlap"},
    {"lower offset named first",
     [](Writer& w) { w.tensor({"t1", f::kTypeQ8, 2, 4, 32, 128, nullptr}); },
     [](std::string& b, const Layout& l) {
       // t1 now covers bytes 0 to 127 from the start of the data and t0, 8 bytes long, begins at
       // 64. The message names t1 first although t0 comes first in the table, so the order follows
       // the offsets.
       put_u64(b, tensor_at(l, 1) + f::kOffsetAt, l.tensor_at[0]);
       // Moving by 64 keeps the offset aligned, so the misalignment message cannot come first. The
       // one-byte row uses the same step: 65 bytes from 0 and a tensor at 64 share just byte 64.
       put_u64(b, tensor_at(l, 0) + f::kOffsetAt, l.tensor_at[0] + 64);
     },
     "tensors t1 and t0 overlap"},
    {"same offset", nullptr,
     [](std::string& b, const Layout& l) { put_u64(b, tensor_at(l, 1) + f::kOffsetAt, l.tensor_at[0]); },
     "tensors t0 and t1 overlap"},
    {"duplicate tensor name", nullptr,
     [](std::string& b, const Layout& l) { put_field(b, tensor_at(l, 1), 48, "t0"); },
     "tensor t0 appears twice"},
    // Vocabulary.
    {"piece of type 6", [](Writer& w) { w.vocabulary({{"a", 1}, {"b", 6}}, "."); }, nullptr,
     "piece 1 has type 6"},
    {"piece of type 0", [](Writer& w) { w.vocabulary({{"a", 0}}, "."); }, nullptr,
     "piece 0 has type 0"},
    {"empty piece", [](Writer& w) { w.vocabulary({{"a", 1}, {"", 3}}, "."); }, nullptr, "ok"},
    {"empty punctuation", [](Writer& w) { w.vocabulary({{"a", 1}}, ""); }, nullptr, "ok"},
    {"piece not UTF-8", [](Writer& w) { w.vocabulary({{"a", 1}, {"\xED\xA0\x80", 1}}, "."); },
     nullptr, "piece 1 is not UTF-8 text"},
    {"piece with NUL", [](Writer& w) { w.vocabulary({{std::string("a\0b", 3), 1}}, "."); },
     nullptr, "piece 0 is not UTF-8 text"},
    {"punctuation not UTF-8", [](Writer& w) { w.vocabulary({{"a", 1}}, "\xFF"); }, nullptr,
     "the punctuation is not UTF-8 text"},
    {"recognizer without vocabulary", [](Writer& w) { w.vocabulary_raw(""); }, nullptr,
     "the vocabulary is shorter than its count"},
    {"0 pieces", [](Writer& w) { w.vocabulary_raw(std::string(12, '\0')); }, nullptr,
     "a vocabulary of 0 pieces"},
    {"too many pieces", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, l.vocab_at, 1048577); },
     "a vocabulary of 1048577 pieces"},
    {"tables past the end", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, l.vocab_at, 1000); },
     "the vocabulary's tables run past its end"},
    {"first offset", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, l.vocab_at + 4, 1); },
     "the vocabulary's first offset is not 0"},
    {"offsets backward", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, l.vocab_at + 8, 6); },
     "the vocabulary's offsets go backward at piece 1"},
    {"text past the end", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, l.vocab_at + 12, 200); },
     "the vocabulary's text runs past its end"},
    {"punctuation length", nullptr,
     [](std::string& b, const Layout& l) { put_u32(b, l.vocab_at + l.vocab_size - 5, 0); },
     "the vocabulary's punctuation is 0 bytes where 1 are left"},
    {"diarizer with a vocabulary", nullptr,
     [](std::string& b, const Layout&) { put_field(b, f::kArchAt, f::kArchLen, "sortformer"); },
     "a diarizer's file with a vocabulary"},
    {"diarizer without vocabulary", [](Writer& w) { w.vocabulary_raw(""); },
     [](std::string& b, const Layout&) { put_field(b, f::kArchAt, f::kArchLen, "sortformer"); },
     "ok"},
};

// The prefix makes the table's suite "Fixtures/ContainerCheck", separate from the plain
// ContainerCheck tests below, so a filter of ContainerCheck.* does not run the table.
INSTANTIATE_TEST_SUITE_P(Fixtures, ContainerCheck, testing::ValuesIn(kCases));

TEST(ContainerCheck, SixteenGibibytesIsTheLargestFile) {
  // The length checks come before any byte past the magic is read, so a short buffer can stand
  // for a file of that length.
  std::string bytes(256, '\0');
  // 17179869184 is 2^34, the largest length accepted, so the check moves on to the magic. The zero
  // bytes must fail there: with a valid magic it would go on as if the whole 16 GiB were present.
  EXPECT_EQ(check(bytes, 17179869184ull), "not a zelvor model file (magic 00000000)");
  // One byte more is refused for its length, before the magic is looked at.
  EXPECT_EQ(check(bytes, 17179869185ull), "17179869185 bytes is larger than any model file");
}

TEST(ContainerCheck, NoBytes) {
  Container c;
  char reason[64];
  // Called directly because check() always passes a non-null pointer. The return value is compared
  // with -1 here, while check() takes any nonzero value as a failure.
  EXPECT_EQ(container_check(nullptr, 0, c, reason, sizeof reason), -1);
  EXPECT_STREQ(reason, "no model bytes");
}

TEST(ContainerCheck, ViewsPointIntoTheFile) {
  Writer w = fixture();
  // Kept in a variable because the metadata is read through a bare pointer after the check
  // returns, so the buffer has to live as long as c is used.
  std::string bytes = w.bytes();
  Container c;
  char reason[256];
  ASSERT_EQ(container_check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c,
                            reason, sizeof reason), 0);
  EXPECT_EQ(c.arch, Architecture::recognizer);
  EXPECT_EQ(c.name, "fixture");
  EXPECT_EQ(c.param_count, 2u);
  EXPECT_EQ(c.tensor_count, 2u);
  // Both strings are built with an explicit length, since the metadata holds NULs. Its size counts
  // the terminators: k, NUL, v, NUL.
  EXPECT_EQ(std::string(c.metadata, c.metadata_size), std::string("k\0v\0", 4));
  EXPECT_EQ(c.data_offset % 64, 0u);
}

}  // namespace
}  // namespace zelvor
