// The process-wide state of the run and the failure rule. Internal to the
// library.
#pragma once

#include <bit>
#include <cstdint>

#include "fieldio/errors.h"
#include "fieldio/text_output.h"

namespace fieldio::internal {

// The four words of a transfer kind, each of which a statement start may
// set or leave as it is (kKeep).
enum class Direction : std::uint8_t { kKeep, kReading, kWriting };
enum class Access : std::uint8_t { kKeep, kSequential, kDirect };
enum class Form : std::uint8_t { kKeep, kFormatted, kUnformatted };
enum class Medium : std::uint8_t { kKeep, kExternal, kInternal };

struct TransferKind {
  Direction direction = Direction::kKeep;
  Access access = Access::kKeep;
  Form form = Form::kKeep;
  Medium medium = Medium::kKeep;

  bool operator==(const TransferKind&) const = default;
};

// A change of a transfer kind made ready once: which bytes of the four
// words it keeps, and the bytes of the words it sets, so that a statement
// start applies it in one step.
struct TransferKindChange {
  std::uint32_t kept_bytes;
  std::uint32_t set_bytes;
};

constexpr TransferKindChange transfer_kind_change(const TransferKind& change) {
  constexpr auto kAll = static_cast<std::uint8_t>(0xFF);
  const TransferKind kept{change.direction == Direction::kKeep ? Direction{kAll} : Direction::kKeep,
                          change.access == Access::kKeep ? Access{kAll} : Access::kKeep,
                          change.form == Form::kKeep ? Form{kAll} : Form::kKeep,
                          change.medium == Medium::kKeep ? Medium{kAll} : Medium::kKeep};
  return {std::bit_cast<std::uint32_t>(kept), std::bit_cast<std::uint32_t>(change)};
}

// Copies the words the change sets into `kind`.
inline void apply_transfer_kind_change(TransferKind& kind, const TransferKindChange& change) {
  const std::uint32_t bytes =
      (std::bit_cast<std::uint32_t>(kind) & change.kept_bytes) | change.set_bytes;
  kind = std::bit_cast<TransferKind>(bytes);
}

struct RunState {
  bool initialised = false;
  bool io_in_progress = false;
  int current_unit = -1;  // -1: none yet
  // The kind of the most recent transfer start, which a report shows as
  // "lately reading sequential formatted external"; each word starts at its
  // second value.
  TransferKind last_transfer{Direction::kWriting, Access::kDirect, Form::kUnformatted,
                             Medium::kInternal};
  // What a report shows after "last format: ": a fixed text ("list io"),
  // or when there is none, the notation of a layout (no pieces: none).
  const char* last_layout_text = nullptr;
  Layout last_layout{};
  bool fatal_report_under_way = false;
  // Set for a command-line run: its failures are one line, its signals
  // end it by the signal itself.
  const char* command_program = nullptr;
  int argc = 0;
  char** argv = nullptr;
};
extern RunState run_state;

// The failure rule: with handling, clear the transfer in progress and return
// the error; without it, make the fatal report.
[[nodiscard]] IoStatus fail_io(ErrorHandling handling, IoStatus error, const char* label);
[[nodiscard]] IoStatus fail_io(EndHandling handling, IoStatus error, const char* label);

}  // namespace fieldio::internal
