#include "host/terminal/presenter.h"

#include <algorithm>
#include <string>

namespace host {
namespace {

std::string csi(int count, char final_byte) {
  return "\x1b[" + std::to_string(count) + final_byte;
}

// Bit 5 of the start line switches the cursor off (shape 2707h).
bool shape_hidden(uint16_t shape) { return (shape >> 8 & 0x20) != 0; }

}  // namespace

TerminalPresenter::TerminalPresenter(const PresenterStart& start, const GlyphTable& glyphs, TerminalWriter& out)
    : glyphs_(glyphs),
      control_sequences_(start.control_sequences),
      out_(out),
      terminal_rows_(std::max(1, start.terminal_rows)),
      terminal_cols_(std::max(1, start.terminal_cols)),
      grid_rows_(start.grid_rows),
      grid_cols_(start.grid_cols),
      offset_(start.cursor_row - start.grid_cursor_row),
      row_(std::clamp(start.cursor_row, 1, terminal_rows_)),
      col_(std::clamp(start.cursor_col, 1, terminal_cols_)),
      program_row_(start.grid_cursor_row),
      program_col_(start.grid_cursor_col) {}

void TerminalPresenter::emit(std::string_view bytes) {
  if (bytes.empty()) return;
  wrote_ = true;
  out_.write(bytes);
}

void TerminalPresenter::line_feeds(int count) {
  if (count <= 0) return;
  // LF alone would keep the column on a terminal without output processing.
  std::string bytes = "\r";
  for (int i = 0; i < count; ++i) {
    bytes += '\n';
    if (row_ < terminal_rows_) {
      ++row_;
    } else {
      --offset_;  // the terminal scrolled: every line moved up by one
      if (lowest_row_ > 0) --lowest_row_;
    }
  }
  col_ = 1;
  pending_wrap_ = false;
  emit(bytes);
}

bool TerminalPresenter::move_to(int grid_row, int grid_col, bool cell) {
  int fold = fold_of(grid_col);
  if (!cell && fold > (grid_row == fold_row_ ? fold_lines_ : 0)) return false;
  if (grid_row > fold_row_) {
    offset_ += fold_lines_;
    fold_row_ = grid_row;
    fold_lines_ = 0;
  }
  if (grid_row != fold_row_) fold = 0;
  if (fold > fold_lines_) fold_lines_ = fold;
  long target = grid_row + offset_ + fold;
  grid_col = column_of(grid_col);
  if (target > row_) {
    line_feeds(static_cast<int>(target - row_));
  } else if (target < row_) {
    if (target < 1 || !control_sequences_) return false;  // gone into the scrollback
    std::string bytes = pending_wrap_ ? "\r" : "";
    if (pending_wrap_) col_ = 1;
    pending_wrap_ = false;
    bytes += csi(row_ - static_cast<int>(target), 'A');
    row_ = static_cast<int>(target);
    emit(bytes);
  }
  std::string bytes;
  if (pending_wrap_) {
    bytes += '\r';
    col_ = 1;
    pending_wrap_ = false;
  }
  if (grid_col > col_) {
    // Blanks cover only cells the program never wrote: it writes each row from left to right.
    bytes += control_sequences_ ? csi(grid_col - col_, 'C') : std::string(static_cast<size_t>(grid_col - col_), ' ');
  } else if (grid_col == 1 && col_ != 1) {
    bytes += '\r';
  } else if (grid_col < col_) {
    bytes += control_sequences_ ? csi(col_ - grid_col, 'D') : std::string(static_cast<size_t>(col_ - grid_col), '\b');
  }
  col_ = grid_col;
  emit(bytes);
  return true;
}

void TerminalPresenter::set_cursor_visible(bool visible) {
  if (visible == !cursor_hidden_ || !control_sequences_) return;
  cursor_hidden_ = !visible;
  emit(visible ? "\x1b[?25h" : "\x1b[?25l");
}

void TerminalPresenter::apply_event(const pc::DisplayEvent& e) {
  using Kind = pc::DisplayEvent::Kind;
  if (e.kind == Kind::page_select) {
    shown_page_ = e.page;
    return;
  }
  if (e.kind != Kind::mode_set && e.kind != Kind::cursor_shape && e.page != shown_page_) return;
  switch (e.kind) {
    case Kind::cell:
      if (e.col + 1 > grid_cols_ || !move_to(e.row + 1, e.col + 1, true)) return;
      emit(glyphs_[e.character]);
      lowest_row_ = std::max(lowest_row_, row_);
      program_row_ = e.row + 1;
      program_col_ = e.col + 2;
      if (++col_ > terminal_cols_) {
        col_ = terminal_cols_;
        pending_wrap_ = true;
      }
      return;
    case Kind::cursor_position:
      program_row_ = e.row + 1;
      program_col_ = std::min(e.col + 1, grid_cols_);
      move_to(program_row_, program_col_);
      return;
    case Kind::cursor_shape:
      program_hides_cursor_ = shape_hidden(e.shape);
      set_cursor_visible(!program_hides_cursor_);
      return;
    case Kind::scroll_up:
      // The window's rows move up under a fixed terminal, so grid rows now sit one line lower.
      // Clearing the window (0 lines) has nothing to take away on a terminal that flows.
      offset_ += e.lines;
      fold_row_ -= e.lines;  // the folded row moved up with the rest
      return;
    case Kind::mode_set:
      // The PC clears its screen; the terminal instead starts a fresh line for row 1.
      if (col_ != 1 || pending_wrap_) line_feeds(1);
      grid_cols_ = e.columns ? e.columns : grid_cols_;
      grid_rows_ = e.rows ? e.rows : grid_rows_;
      offset_ = row_ - 1;
      fold_row_ = fold_lines_ = 0;
      program_row_ = program_col_ = 1;
      return;
    case Kind::page_select:
      return;
  }
}

void TerminalPresenter::below_everything() {
  if (!wrote_) return;
  if (row_ <= lowest_row_) {
    line_feeds(lowest_row_ - row_ + 1);
  } else if (col_ != 1 || pending_wrap_) {
    emit("\r");
    col_ = 1;
    pending_wrap_ = false;
  }
}

void TerminalPresenter::finish() {
  below_everything();
  set_cursor_visible(true);
  publish_ending();
}

void TerminalPresenter::give_back() {
  below_everything();
  set_cursor_visible(true);
  publish_ending();
}

// What below_everything() and showing the cursor would write now, short of the line feeds past
// what fits: a fault ends the line at least.
void TerminalPresenter::publish_ending() {
  if (!last_write_) return;
  constexpr char kShow[] = "\x1b[?25h";
  char bytes[signals::LastWrite::kCapacity];
  size_t n = 0;
  if (wrote_ && (row_ <= lowest_row_ || col_ != 1 || pending_wrap_)) bytes[n++] = '\r';
  if (wrote_ && row_ <= lowest_row_) {
    const size_t room = sizeof bytes - n - (sizeof kShow - 1);
    for (size_t feeds = std::min(static_cast<size_t>(lowest_row_ - row_ + 1), room); feeds > 0; --feeds)
      bytes[n++] = '\n';
  }
  if (cursor_hidden_) {
    std::copy(kShow, kShow + sizeof kShow - 1, bytes + n);
    n += sizeof kShow - 1;
  }
  last_write_->set(std::string_view(bytes, n));
}

// The terminal's cursor is at column 1 of row, below whatever else was written: the program's
// row goes on from there, in its own column.
void TerminalPresenter::continue_program_at(int row) {
  int col = std::min(program_col_, grid_cols_);
  fold_row_ = program_row_;
  fold_lines_ = fold_of(col);
  offset_ = row - program_row_ - fold_lines_;
}

void TerminalPresenter::take_up() {
  continue_program_at(row_);
  if (!wrote_) return;
  col_ = 1;
  pending_wrap_ = false;
  emit("\r");
  if (program_hides_cursor_) set_cursor_visible(false);
  move_to(program_row_, std::min(program_col_, grid_cols_));
  publish_ending();
}

void TerminalPresenter::note(std::string_view text, size_t text_columns) {
  if (col_ != 1 || pending_wrap_) line_feeds(1);
  wrote_ = true;
  emit(text);
  // The terminal wraps it: one more row for every full width, scrolling at the bottom.
  size_t wraps = text_columns > 0 ? (text_columns - 1) / static_cast<size_t>(terminal_cols_) : 0;
  for (size_t i = 0; i < wraps; ++i) {
    if (row_ < terminal_rows_) ++row_;
    else if (lowest_row_ > 0) --lowest_row_;
  }
  lowest_row_ = row_;
  line_feeds(1);
  continue_program_at(row_);
  publish_ending();
}

void QueuedDisplay::display_event(const pc::DisplayEvent& event) {
  events_.push_back(event);
  releases_.push(event.time_clocks, [this] {
    pc::DisplayEvent next = events_.front();
    events_.pop_front();
    presenter_.apply(next);
  });
}

}  // namespace host
