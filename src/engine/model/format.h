/*
 * Gives the sizes, limits and byte positions from which a .zvm file is read. The parts follow one
 * another as header, params, tensor table, vocabulary, metadata and tensor data. Constants ending
 * in At are offsets from the start of the header or of one record, not of the file's tables.
 * Moving a field means adjusting its neighbours and the record size by hand, as nothing here
 * derives one from another.
 */
#pragma once
// Byte layout of a .zvm file: shared by the reader and the writer so the two cannot drift.
#include <cstddef>
#include <cstdint>

namespace zelvor::zvm_format {

inline constexpr uint32_t kMagic = 0x014D565A;  // "ZVM" and the byte 1, little-endian
inline constexpr uint32_t kVersion = 1;
// Ends exactly where the reserved bytes do: 208 + 48.
inline constexpr size_t kHeaderSize = 256;
// A 32-byte key, a 4-byte kind and a 4-byte value.
inline constexpr size_t kParamSize = 40;
// 48 for the name, four 4-byte fields, two 8-byte fields and 16 reserved bytes.
inline constexpr size_t kTensorSize = 96;
inline constexpr size_t kDataAlign = 64;
inline constexpr uint64_t kMaxFileSize = 17179869184ull;  // 16 GiB
inline constexpr uint32_t kMaxParams = 256;
inline constexpr uint32_t kMaxTensors = 4096;
inline constexpr uint32_t kMaxPieces = 1048576;

// Header fields.
inline constexpr size_t kMagicAt = 0;
inline constexpr size_t kVersionAt = 4;
inline constexpr size_t kArchAt = 8, kArchLen = 32;
inline constexpr size_t kNameAt = 40, kNameLen = 64;
inline constexpr size_t kParamCountAt = 104;
inline constexpr size_t kTensorCountAt = 108;
inline constexpr size_t kParamsOffsetAt = 112;
inline constexpr size_t kTensorsOffsetAt = 120;
inline constexpr size_t kVocabOffsetAt = 128;
inline constexpr size_t kVocabSizeAt = 136;
inline constexpr size_t kMetaOffsetAt = 144;
inline constexpr size_t kMetaSizeAt = 152;
inline constexpr size_t kDataOffsetAt = 160;
inline constexpr size_t kFileSizeAt = 168;
inline constexpr size_t kFreeAt = 176, kFreeLen = 32;  // never examined
inline constexpr size_t kReservedAt = 208, kReservedLen = 48;

// Param record fields.
inline constexpr size_t kKeyLen = 32;
inline constexpr size_t kKindAt = 32;
inline constexpr size_t kValueAt = 36;
inline constexpr uint32_t kKindWhole = 0;
inline constexpr uint32_t kKindReal = 2;

// Tensor record fields.
inline constexpr size_t kTensorNameLen = 48;
inline constexpr size_t kTypeAt = 48;
inline constexpr size_t kDimsAt = 52;
inline constexpr size_t kRowsAt = 56;
inline constexpr size_t kColsAt = 60;
inline constexpr size_t kOffsetAt = 64;
inline constexpr size_t kSizeAt = 72;
inline constexpr size_t kTensorReservedAt = 80;
// container_check counts 4 bytes per F32 element and 1 per Q8 element.
inline constexpr uint32_t kTypeF32 = 0;
inline constexpr uint32_t kTypeQ8 = 1;

// Vocabulary piece types (SentencePiece's codes).
inline constexpr uint8_t kPieceNormal = 1;
inline constexpr uint8_t kPieceUnknown = 2;
inline constexpr uint8_t kPieceControl = 3;
inline constexpr uint8_t kPieceUserDefined = 4;
// The highest type check_vocabulary accepts; 0 is refused as well.
inline constexpr uint8_t kPieceUnused = 5;

inline constexpr char kRecognizerArch[] = "parakeet-tdt";
inline constexpr char kDiarizerArch[] = "sortformer";

}  // namespace zelvor::zvm_format
