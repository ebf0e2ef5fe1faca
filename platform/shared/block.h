// The shared display block: the state of the emulated PC's screen and keyboard
// that outlives each program, as a PC's screen outlives the programs that draw
// on it. One regular file in a private per-user folder, mapped by every program
// that uses the PC and by the display device.
#pragma once

#include <pthread.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pc/machine_state.h"
#include "platform/pc/pc.h"
#include "platform/pc/vga.h"
#include "platform/shared/folder.h"
#include "platform/shared/key_ring.h"

namespace pc {

inline constexpr uint32_t kBlockMagic = 0x50434C43;  // "CLCP" in the file
inline constexpr uint32_t kBlockVersion = 10;
inline constexpr size_t kHeaderSize = 4096;                         // display memory starts on a page of its own
inline constexpr size_t kTerminalOffset = kHeaderSize + kVramSize;  // the terminal page
inline constexpr size_t kTerminalSize = 4096;
// Pictures latched at the retrace and not yet taken by the device: 64 of them
// hold 0.9 s of a show that changes the screen at every retrace, so a device
// that is kept from running that long on a loaded machine still loses none.
inline constexpr int kPictureRingSize = 64;
inline constexpr size_t kPictureSlotSize = 0x10000 + 0x1000;  // a latched picture, on pages of its own
inline constexpr size_t kPicturesOffset = kTerminalOffset + kTerminalSize;
inline constexpr size_t kBlockSize = kPicturesOffset + kPictureRingSize * kPictureSlotSize;
// Programs that use the PC at the same time and take part in its clock.
inline constexpr int kMaxPrograms = 16;

// The screen as it was at a retrace edge. number is the picture's number
// (1, 2, ...) once it is whole, 0 while it is being written, so that a reader
// that copies it can tell when the writer came round the ring meanwhile.
struct LatchedPicture {
  std::atomic<uint64_t> number;
  int64_t edge;          // the retrace that began when it was latched: the end of the period it shows
  uint32_t mode;         // 0x03 text, 0x13 graphics
  uint32_t mode_serial;  // the mode set it shows
  // what differs from the picture before it in the ring: the whole screen
  // when the mode or the DAC changed, or for the first picture
  ScreenRect changed;
  uint8_t dac[kPaletteBytes];
  uint8_t vram[kScreenBytes];  // what mode 13h shows of display memory
};
static_assert(sizeof(LatchedPicture) <= kPictureSlotSize);

// A program that takes part in the PC's clock: running (drawing, computing)
// or waiting, for a time or for a key.
enum ProgramState : uint32_t { kProgramFree = 0, kProgramRunning = 1, kProgramWaiting = 2, kProgramWaitingForKey = 3 };
struct ProgramSlot {
  std::atomic<int32_t> pid;     // 0 when free
  std::atomic<uint32_t> state;  // ProgramState
  int64_t wake_at;              // PC time that ends a timed wait
};

// What the device reports of itself.
// kDeviceNoDisplay: a window was wanted, but no display could be reached.
// kDeviceTerminal: the pictures go to the terminal handed over in the terminal page.
enum DeviceState : uint32_t {
  kDeviceNone = 0,
  kDeviceWindow = 1,
  kDeviceHeadless = 2,
  kDeviceNoDisplay = 3,
  kDeviceTerminal = 4,
};

// What tells a block of this layout from anything else, at the start of the
// file whatever the layout: a block whose words differ is replaced whole.
struct BlockStamp {
  uint32_t magic;
  uint32_t version;
  uint32_t size;         // bytes of the whole file
  uint32_t vram_offset;  // kHeaderSize
};

// The header page: the stamp, the PC's own state (mode, cursor, DAC; its DAC
// lock made robust by InitBlock), then what the programs and the device share
// around it.
struct BlockHeader : BlockStamp, MachineState {
  std::atomic<int64_t> epoch_ns;       // CLOCK_MONOTONIC time of retrace 0 (real clock)
  std::atomic<uint32_t> stop_request;  // nonzero asks the device to end
  std::atomic<int32_t> device_pid;     // 0 when no device runs
  std::atomic<uint32_t> device_state;  // DeviceState
  std::atomic<uint64_t> heartbeat;     // bumped by the device once a retrace period
  std::atomic<uint32_t> reserved[7];
  KeyRing ring;

  // The clock and the latched pictures (platform/shared/clock.h). The fields
  // without atomics are changed under clock_lock only.
  pthread_mutex_t clock_lock;           // robust: a program that dies holding it does not stop the PC
  std::atomic<uint32_t> clock_virtual;  // nonzero: PC time is virtual_now, moved by the device
  std::atomic<int64_t> virtual_now;     // ns since retrace 0
  std::atomic<uint32_t> clock_tick;     // bumped when virtual time moves (programs wait on it)
  std::atomic<uint32_t> activity;       // bumped when a program begins or ends a wait (the device waits on it)
  int64_t quiet_since;                  // PC time when the last running program began to wait
  int64_t latched_edge;                 // the last retrace edge whose picture is settled
  std::atomic<uint64_t> pictures;       // pictures written to the ring
  std::atomic<uint64_t> pictures_read;  // pictures the device has taken from it
  std::atomic<uint64_t> pictures_lost;  // pictures written over before the device took them
  ProgramSlot programs[kMaxPrograms];

  // The show's sound (platform/shared/sound_link.h): written by the program that
  // plays the show, read by the device; sound_serial is odd while it changes.
  std::atomic<uint32_t> sound_serial;
  std::atomic<uint32_t> sound_id;     // its file in the private folder (SoundFileName); 0 for none
  std::atomic<int32_t> sound_owner;   // the program that gave it
  std::atomic<int64_t> sound_start;   // PC time at which its sample 0 plays; kForever before a pass
  std::atomic<int64_t> sound_stop;    // PC time from which it is silent; kForever while it may play
  std::atomic<int64_t> sound_waited;  // PC time by which the start was moved on to wait for the pictures
};
static_assert(sizeof(BlockHeader) <= kHeaderSize);
// The terminal a program runs in, handed to the device so that it can show the
// screen there; what the device has done with it; and the program's console
// text held back while the picture covers the terminal.
inline constexpr size_t kTerminalPathSize = 256;
inline constexpr size_t kTerminalEnvSize = 1024;
inline constexpr size_t kHeldTextSize = 2048;
struct TerminalPage {
  // Written by a program: odd while it writes, bumped again after, under
  // request_lock (robust, so that a program that dies writing holds no reader up).
  std::atomic<uint32_t> serial;
  pthread_mutex_t request_lock;
  char path[kTerminalPathSize];  // the terminal's device; empty when none was handed over
  char env[kTerminalEnvSize];    // NAME=value strings, each ended by a zero, that tell the terminal's kind
  char screen[16];               // CELSHOW_SCREEN as checked by the program: window, terminal, none or empty
  char protocol[16];             // CELSHOW_TERMINAL as checked: kitty, sixel, iterm, symbols or empty
  int32_t session;               // the session whose controlling terminal path is; 0 when unknown
  // Written by the device.
  std::atomic<uint32_t> up;        // 1 while the picture covers the terminal at up_path (alternate screen)
  std::atomic<uint32_t> up_leave;  // what giving it back undoes (pc::kLeave... of terminal_link.h)
  char up_path[kTerminalPathSize];
  std::atomic<int32_t> up_session;          // the session of the terminal at up_path (see session above)
  std::atomic<uint32_t> shown_mode_serial;  // the last mode set that the device's screen has taken on
  std::atomic<uint64_t> pictures;           // pictures drawn on a terminal
  std::atomic<uint64_t> dropped;            // pictures dropped for a terminal that was not ready
  std::atomic<uint64_t> cells_matched;      // cells of symbols that libchafa matched for a terminal
  // The settings a program found its terminal in, before it made it raw: what
  // the terminal goes back to when the program was killed and left it raw.
  std::atomic<uint32_t> settings_saved;
  uint64_t settings_device;  // the terminal's device number
  int32_t settings_session;  // the session it was the controlling terminal of; 0 when unknown
  termios settings;
  // Console text held while the picture is up; given out when the terminal is
  // back. held_lock is robust: a program killed while it adds text stops nobody.
  pthread_mutex_t held_lock;
  uint32_t held_length;
  uint32_t held_lost;  // bytes dropped from the front when it overflowed
  char held[kHeldTextSize];
  // Set by a program that is being stopped (Ctrl-Z): the terminal goes back to
  // the shell until it is cleared, when the program goes on (fg).
  std::atomic<uint32_t> suspended;
};
static_assert(sizeof(TerminalPage) <= kTerminalSize);

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

// A mapped block. The file descriptor also carries the device's lock: the
// device holds an exclusive lock (an open-file-description lock on the first
// byte) on the block file for as long as it runs, so it dies with the device.
struct Block {
  int fd = -1;
  BlockHeader* header = nullptr;
  uint8_t* vram = nullptr;  // kVramSize bytes
  TerminalPage* terminal = nullptr;
  LatchedPicture* pictures = nullptr;  // kPictureRingSize slots of kPictureSlotSize bytes
  uint64_t inode = 0;
  int index = 0;  // which PC of the folder (BlockName)
};

// How OpenBlock treats a missing or unusable block.
enum class OpenMode { kCreate, kExisting };

// Opens and maps the block of the folder. kCreate makes a fresh block when there
// is none or when it has another magic, version or size (the old file is
// unlinked, so a device still mapping it sees that its block is gone).
// Refuses a block that is no regular file of ours with a single link, or a link.
// The caller serialises creation with the folder's start lock (StartLock).
// index chooses one of the folder's PCs (BlockName).
bool OpenBlock(const Folder& folder, OpenMode mode, Block* block, std::string* why, int index = 0);
void CloseBlock(Block* block);
// Maps kBlockSize bytes of the file fd as a block and sets the block's
// pointers into it; the descriptor is left to the caller.
bool MapBlock(int fd, Block* block);

// True while the block file in the folder is still the one mapped (not replaced or removed).
bool BlockStillInPlace(const Folder& folder, const Block& block);

// Makes m a mutex that processes sharing the block can take, and that tells
// the next to take it when its holder died holding it.
void InitRobustMutex(pthread_mutex_t* m);

// Resets the block to a fresh PC: text mode, default palette, clear memory, empty ring.
void InitBlock(Block* block);

// A key typed on the PC's keyboard from outside a program (the device's
// window, celdisplay --key, a key given in advance): it is queued only while a
// show is on the screen (graphics mode). At the text-mode prompt nobody reads
// the buffer, and the prompt would have taken the key: it is dropped, so that
// it never ends a show that starts later.
enum class TypedKey { kQueued, kBufferFull, kNoShow };
TypedKey TypeKey(BlockHeader& h, uint8_t scan, uint8_t ch);

// Ends the show on a screen that no program is left to end (its window was
// closed, or its device died while it waited for its next segment): text
// mode, as the show's last segment would have set it, and no key kept for a
// later show. Under the start lock, as every mode set.
void EndShowOnScreen(const Block& block);

inline LatchedPicture& PictureSlot(const Block& block, uint64_t number) {
  return *reinterpret_cast<LatchedPicture*>(reinterpret_cast<uint8_t*>(block.pictures) +
                                            (number % kPictureRingSize) * kPictureSlotSize);
}

}  // namespace pc
