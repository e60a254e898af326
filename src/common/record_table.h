#pragma once
// Field tables of the small records that a load fills (the configuration module's section
// records, the line table, the extra images). Each record is generated from ONE table of
// X(type, name, initial value, presence) lines: the struct members and a visitor over
// (field, member pointer) that the bindings use, so no list of names is written twice. The
// style follows the table of the parameter record in common/args.h.
#include <optional>
#include <type_traits>

namespace flash {

// How a field stands before the load that first writes it.
enum class FieldPresence {
  kInitial,   // holds its initial value from the start
  kNone,      // none until a load writes it (std::optional)
  kByReader,  // does not exist until a load writes it (std::optional; no attribute before)
};

struct RecordField {
  const char* name;
  FieldPresence presence;
};

template <class T>
constexpr bool kIsOptional = false;
template <class T>
constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace flash

#define FLASH_TABLE_MEMBER(type, name, init, presence) type name = type(init);
#define FLASH_TABLE_VISIT(type, name, init, presence)                                               \
  static_assert(::flash::FieldPresence::presence == ::flash::FieldPresence::kInitial ||             \
                    ::flash::kIsOptional<type>,                                                     \
                "a field that starts without a value must be std::optional");                       \
  fn(::flash::RecordField{#name, ::flash::FieldPresence::presence}, &Self::name);

// The members of `Record` from `FIELDS`, and `VisitMembers(fn)`, which calls
// fn(RecordField, member pointer) for every field in table order.
#define FLASH_RECORD_TABLE(Record, FIELDS) \
  FIELDS(FLASH_TABLE_MEMBER)               \
  template <class Fn>                      \
  static void VisitMembers(Fn&& fn) {      \
    using Self = Record;                   \
    FIELDS(FLASH_TABLE_VISIT)              \
  }
