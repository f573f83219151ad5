// A device that fails under redirected output: DOS's critical error, the handler's choice of
// run-time error, and a report that cannot be written either.
#include <gtest/gtest.h>

#include <cstdio>
#include <source_location>
#include <string>
#include <vector>

#include "pc/guest.h"
#include "services/console/console.h"
#include "services/frame/frame.h"
#include "tests/support/virtual_pc.h"

namespace {

using Outcome = pc::WriteResult::Outcome;
using testpc::VirtualPc;

// Builds a failure as a device driver would hand it to DOS. Attribute bit 15, set by default,
// marks a character device. Passing disk = true does not clear it, so a case about a block
// device's header has to give 0x0000 itself.
pc::WriteResult critical(uint8_t code, bool disk, uint16_t attribute = 0x8000, uint16_t extended = 0) {
  pc::WriteResult w;
  w.outcome = Outcome::critical;
  w.dos_error = code;
  w.disk = disk;
  w.device_attribute = attribute;
  w.extended_error = extended;
  return w;
}

std::string address_of(const std::source_location& where) {
  pc::FarPtr p = call_site_place(0x1010, where.file_name(), where.line());
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", p.segment, p.offset);
  return buf;
}

// Takes vector 24h as start-up does, then prints to redirected output whose first byte fails.
struct FailingOutput {
  VirtualPc vpc;
  // Filled in while the guest code runs, so report() can be used after print_with() and not
  // before.
  std::source_location print_site;

  explicit FailingOutput(const pc::Config& config = pc::Config{}) : vpc(config) {
    vpc.handles.info[1] = testpc::kFileInfo;
  }
  pc::RunResult print_with(std::function<pc::WriteResult(size_t attempt)> outcome) {
    // The index counts tries from 0, failed ones included. The callback is copied into the lambda
    // because handles keeps it after this function has returned.
    vpc.handles.outcome = [outcome](uint8_t, size_t i) { return outcome(i); };
    return vpc.run_guest([&] {
      // Vector 24h has to be taken before the first byte is written; otherwise DOS's own handler
      // answers the failure with 3.
      testpc::take_critical_errors();
      console_start();
      frame_state.progress.console_started = true;
      print_site = std::source_location::current();
      print_text("E", print_site);
      // Reached only when the first print returns. A run-time error there ends the guest code, so
      // a text that holds just the report also proves that this line did not run.
      print_text("goes on");
    });
  }
  std::string report(const std::string& message) const {
    return "\r\n" + message + " in module ZINGTAP  at address " + address_of(print_site) + "\r\n";
  }
};

// The code alone does not settle the error. For 02h and 07h a failure counts as a disk's if the
// disk flag is set or header bit 15 is clear. Extended errors 20h and 21h give Permission denied
// from DOS 3 on, while 0Bh and a plain 0Ch end as Device I/O error.
TEST(CriticalError, EachFailureBecomesItsRunTimeError) {
  constexpr uint16_t kPrinterHeader = 0xA0C0;  // a character device whose low attribute bits are set
  struct Case {
    const char* name;
    pc::WriteResult failure;
    uint8_t dos_major, dos_minor;
    const char* message;
    // One reset is expected for code 00h without a sharing error, whether or not the disk flag is
    // set, and none in the other cases.
    int disk_resets;
  } cases[] = {
      {"write-protected", critical(0x00, true), 6, 22, "Permission denied", 1},
      {"write-protected device", critical(0x00, false), 3, 30, "Permission denied", 1},
      {"unknown unit", critical(0x01, false), 6, 22, "Device unavailable", 0},
      {"out of paper", critical(0x09, false), 6, 22, "Out of paper", 0},
      {"write fault", critical(0x0A, true), 6, 22, "Device fault", 0},
      {"not ready, disk", critical(0x02, true), 6, 22, "Disk not ready", 0},
      {"not ready, character device", critical(0x02, false), 6, 22, "Device timeout", 0},
      {"not ready, printer header", critical(0x02, false, kPrinterHeader), 6, 22, "Device timeout", 0},
      // AH bit 7 set, but the header is a block device's: a disk failure all the same.
      {"not ready, block device header", critical(0x02, false, 0x0000), 6, 22, "Disk not ready", 0},
      {"unknown media, disk", critical(0x07, true), 6, 22, "Disk-media error", 0},
      {"unknown media, character device", critical(0x07, false), 6, 22, "Device I/O error", 0},
      {"sharing violation on DOS 3", critical(0x0C, true, 0, 0x20), 3, 0, "Permission denied", 0},
      {"lock violation", critical(0x0C, true, 0, 0x21), 5, 0, "Permission denied", 0},
      // Sharing comes first: a write-protect code with it resets nothing.
      {"sharing with code 0", critical(0x00, true, 0, 0x20), 6, 22, "Permission denied", 0},
      {"sharing violation on DOS 2", critical(0x0C, true, 0, 0x20), 2, 11, "Device I/O error", 0},
      {"general failure", critical(0x0C, false), 6, 22, "Device I/O error", 0},
      {"read fault", critical(0x0B, true), 6, 22, "Device I/O error", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Config config;
    config.dos.major = c.dos_major;
    config.dos.minor = c.dos_minor;
    FailingOutput out(config);
    pc::WriteResult f = c.failure;
    // Only try 0, the byte of the echoed E, fails. The report's own bytes get through and can be
    // compared in full.
    EXPECT_EQ(out.print_with([f](size_t i) { return i == 0 ? f : pc::WriteResult{}; }).exit_code, 0);
    EXPECT_EQ(out.vpc.handles.text(), out.report(c.message));
    EXPECT_EQ(out.vpc.faults.disk_resets, c.disk_resets);
    // An answer is logged when a handler goes back to DOS. Here the handler leaves through the
    // error exit instead, so the list stays empty.
    EXPECT_TRUE(out.vpc.faults.critical_answers.empty()) << "the handler returned to DOS";
  }
}

// Code 00h makes the handler reset the disk, and that reset raises a second critical error inside
// the first. The nested call answers 0 (ignore), the reset is not repeated, and the first failure
// still decides the message.
TEST(CriticalError, ACriticalErrorDuringTheHandlersOwnDiskResetIsIgnored) {
  FailingOutput out;
  out.vpc.faults.reset_failures = {critical(0x02, true)};
  out.print_with([](size_t i) { return i == 0 ? critical(0x00, true) : pc::WriteResult{}; });
  EXPECT_EQ(out.vpc.handles.text(), out.report("Permission denied"));
  EXPECT_EQ(out.vpc.faults.critical_answers, std::vector<uint8_t>{0});
  EXPECT_EQ(out.vpc.faults.disk_resets, 1);
}

TEST(CriticalError, AReportThatFailsOnTheSameOutputIsGivenUp) {
  FailingOutput out;
  pc::RunResult r = out.print_with([](size_t) { return critical(0x0A, false); });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(out.vpc.handles.text(), "");
  // The echo's byte, then the report's first byte; nothing more is tried.
  EXPECT_EQ(out.vpc.handles.attempts, 2u);
  // The first failure became a run-time error and left no answer. The second, met while reporting,
  // went back to DOS with 0 (ignore), which is the single entry here.
  EXPECT_EQ(out.vpc.faults.critical_answers, std::vector<uint8_t>{0});
}

TEST(CriticalError, AReportThatFailsPartWayStopsThere) {
  FailingOutput out;
  // The echo's byte fails; the report gets out its line end and three letters, then fails.
  out.print_with([](size_t i) { return i == 0 || i >= 6 ? critical(0x0A, false) : pc::WriteResult{}; });
  EXPECT_EQ(out.vpc.handles.text(), "\r\nDev");
  // Try 0 is the echo, tries 1 to 5 carry CR, LF, D, e and v, and try 6 fails on the i: seven in
  // all.
  EXPECT_EQ(out.vpc.handles.attempts, 7u);
}

TEST(CriticalError, LostBytesAreNoErrorAndOutputGoesOn) {
  FailingOutput out;
  pc::WriteResult lost;
  lost.outcome = Outcome::lost;
  pc::RunResult r = out.print_with([&](size_t i) { return i == 0 ? lost : pc::WriteResult{}; });
  EXPECT_EQ(r.exit_code, 0);
  // The E is gone without a critical error, so print_text returns and the second print follows.
  EXPECT_EQ(out.vpc.handles.text(), "goes on");
}

TEST(CriticalError, MidMessageTheReportNamesTheEchoAndTheSpeakerStopsAtOnce) {
  VirtualPc vpc(testpc::with_tail("SOS"));
  vpc.handles.info[1] = testpc::kNulInfo;
  uint64_t failed_at = 0;
  // The line end and the first dot go out; the second dot's byte fails.
  vpc.handles.outcome = [&](uint8_t, size_t i) {
    if (i != 3) return pc::WriteResult{};
    // Keeps the machine's clock at the failure, against which the speaker and the end of the run
    // are measured below.
    failed_at = vpc.machine->now_clocks;
    return critical(0x0A, false);
  };
  EXPECT_EQ(vpc.run().exit_code, 0);
  std::string out = vpc.handles.text();
  const std::string head = "\r\n\xF9\r\nDevice fault in module ZINGTAP  at address ";
  ASSERT_EQ(out.substr(0, head.size()), head) << out;
  unsigned segment = 0, offset = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + head.size(), "%4X:%4X", &segment, &offset), 2);
  // The address takes nine characters, four digits, a colon and four digits, so the closing line
  // end starts right after them.
  EXPECT_EQ(out.substr(head.size() + 9), "\r\n");
  EXPECT_EQ(segment, call_site_place(0x1010, "transmit_message.cpp", 1).segment);
  EXPECT_NE(offset, 0u);
  // A tone was sounding when the byte failed; it ends then, before any time passes.
  ASSERT_GT(failed_at, 0u);
  const pc::SpeakerSegment& last = vpc.speaker.timeline.segments().back();
  EXPECT_TRUE(last.constant());
  EXPECT_EQ(last.start_level, 0);
  EXPECT_EQ(last.start_clocks, failed_at);
  // The clock has not moved since the failure, so neither the report nor the way out waited for
  // anything.
  EXPECT_EQ(vpc.machine->now_clocks, failed_at);
  // Bits 0 and 1 of the speaker port are the timer gate and the speaker data; both must be off for
  // silence.
  EXPECT_EQ(vpc.machine->speaker_gate.read() & 0x03, 0);
}

// DOS's side of the call: what the handler is told and how its answer is taken.
TEST(CriticalError, DosHandsTheHandlerTheFailureAndActsOnItsAnswer) {
  struct Case {
    pc::WriteResult failure;
    uint8_t answer;
    // Of the answers 0 (ignore), 1 (retry) and 3 (fail), only 1 makes critical_error() return
    // true.
    bool retried;
  } cases[] = {
      {critical(0x02, true), 0, false},
      {critical(0x0A, false, 0x8004), 1, true},
      {critical(0x0C, false, 0x80C0), 3, false},
  };
  for (const Case& c : cases) {
    VirtualPc vpc;
    vpc.handles.info[1] = testpc::kFileInfo;
    pc::Machine& m = *vpc.machine;
    pc::Regs seen;
    uint16_t attribute = 0;
    m.bind(pc::FarPtr{0x0050, 0x0010}, [&](pc::Regs& r) {
      seen = r;
      // BP:SI points to the device header, whose attribute word lies at offset 4. The cast keeps
      // the sum within 16 bits, as an offset in a segment must be.
      attribute = m.read16(pc::linear(r.bp, static_cast<uint16_t>(r.si + 4)));
      r.ax.set_lo(c.answer);
    });
    m.set_vector(0x24, pc::FarPtr{0x0050, 0x0010});
    bool retried = false;
    vpc.run_guest([&] { retried = m.dos.critical_error(c.failure); });
    EXPECT_EQ(retried, c.retried);
    EXPECT_EQ(seen.di & 0xFF, c.failure.dos_error);
    // AH bit 7 clear means a disk failure, and bit 0 set means the operation was a write.
    EXPECT_EQ((seen.ah() & 0x80) != 0, !c.failure.disk);
    EXPECT_EQ(seen.ah() & 0x01, 1) << "a write";
    if (c.failure.disk) {
      // Drives count from 0 for A, so 2 is C. AL is checked for disk failures alone.
      EXPECT_EQ(seen.al(), 2) << "drive C";
    } else {
      EXPECT_EQ(attribute, c.failure.device_attribute);
    }
    // Without an extended error of its own, a failure gets 13h plus its code: 02h gives 15h, 0Ah
    // gives 1Dh and 0Ch gives 1Fh.
    EXPECT_EQ(m.dos.extended_error, 0x13 + c.failure.dos_error);
  }
}

TEST(CriticalError, DosOwnHandlerFailsTheCall) {
  VirtualPc vpc;
  // Starts as true so that the false expected below has to come from the call.
  bool retried = true;
  vpc.run_guest([&] { retried = vpc.machine->dos.critical_error(critical(0x02, false)); });
  EXPECT_FALSE(retried);
  EXPECT_EQ(vpc.faults.critical_answers, std::vector<uint8_t>{3});
}

TEST(CriticalError, RetriedWriteGoesOutAndTheProgramGoesOn) {
  VirtualPc vpc;
  vpc.handles.info[1] = testpc::kFileInfo;
  pc::Machine& m = *vpc.machine;
  m.bind(pc::FarPtr{0x0050, 0x0020}, [](pc::Regs& r) { r.ax.set_lo(1); });
  // Try 0 fails, the handler asks for a retry, and DOS sends the same byte again as try 1. The O
  // therefore arrives once and nothing is missing.
  vpc.handles.outcome = [](uint8_t, size_t i) { return i == 0 ? critical(0x02, false) : pc::WriteResult{}; };
  vpc.run_guest([&] {
    m.set_vector(0x24, pc::FarPtr{0x0050, 0x0020});
    console_start();
    print_text("OK");
  });
  EXPECT_EQ(vpc.handles.text(), "OK");
}

}  // namespace
