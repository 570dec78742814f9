/*
 * Builds a minidump of the current process inside a crash handler, using only fixed static buffers
 * and system calls. WriteMinidump first gathers data into shared globals. ReadMappings parses
 * /proc/self/maps, CollectModules turns ELF files mapped from offset 0 into modules with build
 * ids, CollectThreads lists the crashing thread and then the others, and FindStack picks each
 * stack range. It then computes every stream's file offset (rva) before writing anything, and
 * writes the streams in that same order through Output, which tracks the position and latches the
 * first failure. PrepareEnvironment runs beforehand, outside the handler, and FormatDumpName
 * builds the file name from a time and zone offset.
 */
#include "compat/crash/minidump_writer.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cpuid.h>
#include <cstring>

#include "compat/crash/minidump_format.h"

namespace lumvara::crash {

namespace {

// ---- Static storage: the handler allocates nothing -------------------------

constexpr size_t kMapsCapacity = 512 * 1024;
// Caps on the fixed tables; entries past a cap are dropped rather than overflowing: ReadMappings
// stops at kMaxMappings lines, CollectModules at kMaxModules files, CollectThreads at kMaxThreads
// threads.
constexpr size_t kMaxMappings = 8192;
constexpr size_t kMaxThreads = 512;
constexpr size_t kMaxModules = 1024;
// Longest GNU build id kept; a longer note is passed over, leaving the module without a CodeView
// record.
constexpr size_t kMaxBuildId = 64;
// Stack copied per thread above its stack pointer, and the red zone below it.
constexpr uint64_t kMaxStackBytes = 512 * 1024;
constexpr uint64_t kRedZone = 128;
// Directory size: system information, misc info, exception, thread list, module list, maps text
// and memory list, in the order WriteMinidump lists them.
constexpr size_t kStreamCount = 7;

// One parsed line of /proc/self/maps; path and path_length point back into the g_maps text, so
// g_maps must stay unchanged while mappings are used.
struct Mapping {
  uint64_t start;
  uint64_t end;
  uint64_t offset;
  uint64_t inode;
  uint32_t path;  // offset of the path in g_maps
  uint32_t path_length;
  // True when the permission field starts with 'r'; Readable, FindStack and CollectModules rely on
  // it.
  bool readable;
};

struct ThreadEntry {
  pid_t tid;
  bool have_pointers;  // sp and pc known
  uint64_t sp;
  uint64_t pc;
  uint64_t stack_start;
  uint64_t stack_size;
  // File offset of the copied stack, 0 when stack_size is 0.
  uint32_t stack_rva;
};

// One ELF file: base is the start of its offset-0 mapping, end the end of the last adjacent
// mapping of the same file.
struct ModuleEntry {
  uint64_t base;
  uint64_t end;
  uint32_t path;
  uint32_t path_length;
  uint32_t build_id_size;
  uint8_t build_id[kMaxBuildId];
};

// All gathered state lives in these globals and is refilled by each WriteMinidump call, so two
// calls must not overlap.
char g_maps[kMapsCapacity];
size_t g_maps_size;
Mapping g_mappings[kMaxMappings];
size_t g_mapping_count;
ThreadEntry g_threads[kMaxThreads];
size_t g_thread_count;
ModuleEntry g_modules[kMaxModules];
size_t g_module_count;
ContextAmd64 g_context;
// getdents64 buffer during CollectThreads, reused afterwards by WriteString for UTF-16 conversion.
char g_dirents[16384];
// Scratch shared by ReadThreadPointers (syscall file text) and ReadBuildId (note bytes); each use
// ends before the next begins.
char g_small[512];
// Source for zero padding; Output::Zeros writes it in chunks of at most 4096 bytes.
const uint8_t g_zeros[4096] = {};

// ---- Small safe helpers ------------------------------------------------------

pid_t Gettid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Counts bytes up to the NUL; text must be NUL-terminated.
size_t Length(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Reads a whole (small) file into `buffer`, NUL-terminated. Returns its length.
size_t ReadFile(const char* path, char* buffer, size_t capacity) {
  // An unopenable file returns 0, so callers treat it like an empty one.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t size = 0;
  // One byte is kept back for the NUL; reading stops at end of file, on a read error, or when the
  // buffer is full, which cuts the text short.
  while (size + 1 < capacity) {
    const ssize_t n = read(fd, buffer + size, capacity - 1 - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  close(fd);
  buffer[size] = '\0';
  return size;
}

// Advances p past an optional "0x" and the hex digits; returns false when no digit follows, e.g.
// "0x " yields value 0 and false.
bool ParseHex(const char*& p, uint64_t* value) {
  if (p[0] == '0' && p[1] == 'x') p += 2;
  uint64_t v = 0;
  const char* begin = p;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      v = v << 4 | static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = v << 4 | static_cast<uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v = v << 4 | static_cast<uint64_t>(c - 'A' + 10);
    } else {
      break;
    }
  }
  *value = v;
  return p != begin;
}

// Same contract for decimal digits; "." or an empty string gives false.
bool ParseDecimal(const char*& p, uint64_t* value) {
  uint64_t v = 0;
  const char* begin = p;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
  *value = v;
  return p != begin;
}

// Appends the decimal digits of `value` to `out` at `*at`.
void AppendDecimal(char* out, size_t* at, uint64_t value) {
  // 24 bytes hold the 20 digits of the largest uint64_t. Digits come out lowest first and are
  // copied reversed: 407 yields '7','0','4' and appends "407".
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) out[(*at)++] = digits[--n];
}

// Copies without the NUL; callers add the terminator.
void AppendText(char* out, size_t* at, const char* text) {
  while (*text) out[(*at)++] = *text++;
}

// Linear search; returns the first mapping whose half-open range [start, end) holds the address.
const Mapping* FindMapping(uint64_t address) {
  for (size_t i = 0; i < g_mapping_count; ++i) {
    if (address >= g_mappings[i].start && address < g_mappings[i].end) return &g_mappings[i];
  }
  return nullptr;
}

// Walks from mapping to mapping: the range passes only if every byte lies in readable mappings
// with no gap, so a range reaching an unmapped hole returns false.
bool Readable(uint64_t address, size_t size) {
  uint64_t at = address;
  const uint64_t end = address + size;
  while (at < end) {
    const Mapping* mapping = FindMapping(at);
    if (!mapping || !mapping->readable) return false;
    at = mapping->end;
  }
  return true;
}

// Copies memory of this process without faulting: through process_vm_readv
// (which reports a bad address instead of raising a signal), or, where the
// call is refused, directly from ranges the maps show as readable.
bool ReadMemory(uint64_t address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const long n = syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL);
  // A short read counts as failure, so a partly filled buffer is never reported as success.
  if (n == static_cast<long>(size)) return true;
  // The direct copy is used only when the system call is unavailable or forbidden, not when it
  // reported a bad address.
  if (n < 0 && (errno == ENOSYS || errno == EPERM) && Readable(address, size)) {
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
    return true;
  }
  return false;
}

// ---- Gathering ---------------------------------------------------------------

// Parses /proc/self/maps into g_mappings; the text stays as read, for the
// maps stream.
void ReadMappings() {
  g_mapping_count = 0;
  g_maps_size = ReadFile("/proc/self/maps", g_maps, kMapsCapacity);
  char* p = g_maps;
  char* const end = g_maps + g_maps_size;
  while (p < end && g_mapping_count < kMaxMappings) {
    char* line_end = p;
    while (line_end < end && *line_end != '\n') ++line_end;
    const char* q = p;
    Mapping m{};
    uint64_t ignored = 0;
    // Example line "7f00a000-7f00c000 r-xp 00001000 08:01 1234 /lib/x.so": start, '-', end, then
    // one space.
    bool ok = ParseHex(q, &m.start) && *q++ == '-' && ParseHex(q, &m.end) && *q++ == ' ';
    if (ok) {
      m.readable = q[0] == 'r';
      // Skips the four permission characters such as "r-xp".
      q += 4;
      ok = *q++ == ' ' && ParseHex(q, &m.offset) && *q++ == ' ';
    }
    if (ok) {
      // Device "major:minor".
      ok = ParseHex(q, &ignored) && *q++ == ':' && ParseHex(q, &ignored) && *q++ == ' ' && ParseDecimal(q, &m.inode);
    }
    if (ok) {
      while (q < line_end && *q == ' ') ++q;
      // The path begins after the padding spaces and runs to the line end; an anonymous mapping
      // gets path_length 0.
      m.path = static_cast<uint32_t>(q - g_maps);
      m.path_length = static_cast<uint32_t>(line_end - q);
      // A line that fails to parse is skipped without ending the loop.
      g_mappings[g_mapping_count++] = m;
    }
    // Steps past the newline; after a last line with no newline p passes end and the loop stops.
    p = line_end + 1;
  }
}

bool SamePath(const Mapping& a, const Mapping& b) {
  return a.path_length == b.path_length && std::memcmp(g_maps + a.path, g_maps + b.path, a.path_length) == 0;
}

// The GNU build id of the ELF image mapped at `base`.
void ReadBuildId(ModuleEntry* module) {
  // Reset first so every early return leaves the module without a build id.
  module->build_id_size = 0;
  Elf64_Ehdr header;
  if (!ReadMemory(module->base, &header, sizeof header)) return;
  // Rejects headers whose entry size differs from Elf64_Phdr, or whose count would overflow the
  // 64-entry local array.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > 64) return;
  Elf64_Phdr phdrs[64];
  if (!ReadMemory(module->base + header.e_phoff, phdrs, header.e_phnum * sizeof(Elf64_Phdr))) return;
  // The first loadable segment starts at the mapping's base.
  uint64_t first_vaddr = 0;
  bool have_load = false;
  for (int i = 0; i < header.e_phnum; ++i) {
    if (phdrs[i].p_type == PT_LOAD) {
      // The first PT_LOAD address, page-rounded down, corresponds to the mapping start, so bias
      // converts p_vaddr to run-time addresses: vaddr 0 mapped at 0x7f001000 gives bias
      // 0x7f001000; 0x400000 mapped at 0x400000 gives 0.
      first_vaddr = phdrs[i].p_vaddr & ~static_cast<uint64_t>(4095);
      have_load = true;
      break;
    }
  }
  if (!have_load) return;
  const uint64_t bias = module->base - first_vaddr;
  for (int i = 0; i < header.e_phnum; ++i) {
    if (phdrs[i].p_type != PT_NOTE) continue;
    uint8_t* notes = reinterpret_cast<uint8_t*>(g_small);
    size_t size = phdrs[i].p_filesz;
    // Notes beyond the first 512 bytes of a segment are not examined.
    if (size > sizeof g_small) size = sizeof g_small;
    if (!ReadMemory(bias + phdrs[i].p_vaddr, notes, size)) continue;
    size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= size) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes + at, sizeof note);
      const size_t name_at = at + sizeof note;
      // Name and descriptor each pad to 4 bytes: n_namesz 4 puts desc at at + 12 + 4 = at + 16,
      // and n_descsz 20 puts the next note at at + 36.
      const size_t desc_at = name_at + ((note.n_namesz + 3) & ~3u);
      const size_t next = desc_at + ((note.n_descsz + 3) & ~3u);
      // A note running past the bytes read ends the scan of this segment.
      if (next > size) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0 &&
          note.n_descsz <= kMaxBuildId) {
        std::memcpy(module->build_id, notes + desc_at, note.n_descsz);
        module->build_id_size = note.n_descsz;
        return;
      }
      at = next;
    }
  }
}

// One module per ELF file mapped from its start: its range runs over every
// following mapping of the same file.
void CollectModules() {
  g_module_count = 0;
  for (size_t i = 0; i < g_mapping_count && g_module_count < kMaxModules; ++i) {
    const Mapping& m = g_mappings[i];
    // Only readable, file-backed mappings with an absolute path that start at file offset 0 can
    // begin with an ELF header.
    if (m.offset != 0 || m.inode == 0 || !m.readable || m.path_length == 0 || g_maps[m.path] != '/') continue;
    char magic[4];
    // The first four bytes must be the ELF magic, which excludes other files mapped from offset 0.
    if (!ReadMemory(m.start, magic, sizeof magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) continue;
    ModuleEntry& module = g_modules[g_module_count];
    module.base = m.start;
    module.end = m.end;
    module.path = m.path;
    module.path_length = m.path_length;
    // Extends the module over the run of directly following mappings with the same inode and path;
    // the first mismatch ends the run.
    for (size_t j = i + 1; j < g_mapping_count; ++j) {
      if (g_mappings[j].inode != m.inode || !SamePath(g_mappings[j], m)) break;
      module.end = g_mappings[j].end;
    }
    ReadBuildId(&module);
    // The count advances only after the entry is complete, build id included.
    ++g_module_count;
  }
}

// The stack range of a thread: from just below its stack pointer (the red
// zone) up to the end of the mapping that holds it, at most kMaxStackBytes.
void FindStack(ThreadEntry* thread) {
  thread->stack_start = 0;
  thread->stack_size = 0;
  // A thread without known pointers gets no stack and later no memory descriptor.
  if (!thread->have_pointers) return;
  const Mapping* mapping = FindMapping(thread->sp);
  if (!mapping || !mapping->readable) return;
  // The guard keeps start from wrapping below 0 when sp is under 128.
  uint64_t start = thread->sp >= kRedZone ? thread->sp - kRedZone : 0;
  // E.g. sp = mapping.start + 0x40 gives start = mapping.start, not 0x40 bytes below it.
  if (start < mapping->start) start = mapping->start;
  uint64_t end = mapping->end;
  // An 8 MiB stack mapping is cut to start + 524288.
  if (end - start > kMaxStackBytes) end = start + kMaxStackBytes;
  thread->stack_start = start;
  thread->stack_size = end - start;
}

// A blocked thread's "syscall" file ends with its stack and instruction
// pointers ("<nr> <args...> <sp> <pc>", or "-1 <sp> <pc>"); a running one
// says "running".
void ReadThreadPointers(ThreadEntry* thread) {
  // Fits "/proc/self/task/" (16 bytes), the tid digits and "/syscall".
  char path[64];
  size_t at = 0;
  AppendText(path, &at, "/proc/self/task/");
  AppendDecimal(path, &at, static_cast<uint64_t>(thread->tid));
  AppendText(path, &at, "/syscall");
  path[at] = '\0';
  const size_t size = ReadFile(path, g_small, sizeof g_small);
  uint64_t numbers[16];
  size_t count = 0;
  const char* p = g_small;
  // An empty or unreadable file, or "running", leaves have_pointers false.
  if (size == 0 || *p == 'r') return;
  // Skipping '-' makes "-1" parse as the number 1, so the count stays uniform.
  if (*p == '-') ++p;
  while (*p && count < 16) {
    while (*p == ' ' || *p == '\n') ++p;
    if (!*p) break;
    uint64_t value = 0;
    // Every field is parsed as hex and any unparsable token abandons the thread; only the last two
    // values are kept.
    if (!ParseHex(p, &value)) return;
    numbers[count++] = value;
  }
  // The number plus sp and pc must be present: "-1 0x7ffd10 0x7f0040" gives count 3, sp 0x7ffd10,
  // pc 0x7f0040.
  if (count < 3) return;
  thread->sp = numbers[count - 2];
  thread->pc = numbers[count - 1];
  thread->have_pointers = true;
}

// The crashing thread first, then every other thread of /proc/self/task.
void CollectThreads(pid_t crashing, const ucontext_t* context) {
  g_thread_count = 0;
  // The crashing thread is always entry 0, so g_thread_count is at least 1 from here;
  // WriteMinidump's context layout relies on that.
  ThreadEntry& first = g_threads[g_thread_count++];
  first = ThreadEntry{};
  first.tid = crashing;
  // Without a context the crashing thread has no pointers, so no stack is copied for it.
  if (context) {
    first.sp = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
    first.pc = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
    first.have_pointers = true;
  }
  const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (;;) {
    const long n = syscall(SYS_getdents64, dir, g_dirents, sizeof g_dirents);
    // 0 ends the directory and a negative value is an error; either stops the listing.
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      uint16_t reclen;
      // reclen sits at byte 16 and the name at byte 19 of each record; at advances by reclen.
      std::memcpy(&reclen, g_dirents + at + 16, sizeof reclen);
      const char* name = g_dirents + at + 19;
      uint64_t tid = 0;
      const char* p = name;
      // "." and ".." fail the decimal parse; the crashing tid is skipped because entry 0 already
      // holds it; threads past kMaxThreads are dropped.
      if (ParseDecimal(p, &tid) && *p == '\0' && static_cast<pid_t>(tid) != crashing && g_thread_count < kMaxThreads) {
        ThreadEntry& thread = g_threads[g_thread_count++];
        thread = ThreadEntry{};
        thread.tid = static_cast<pid_t>(tid);
        ReadThreadPointers(&thread);
      }
      at += reclen;
    }
  }
  close(dir);
}

// Requires a non-null context. Zeroing first leaves every field not copied at 0.
void FillContext(ContextAmd64* out, const ucontext_t* context) {
  std::memset(out, 0, sizeof *out);
  // Claims control, integer, segment and floating-point parts; FillPointerContext claims only
  // control and integer.
  out->ContextFlags = kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint;
  const greg_t* g = context->uc_mcontext.gregs;
  auto reg = [g](int index) { return static_cast<uint64_t>(g[index]); };
  out->Rax = reg(REG_RAX);
  out->Rbx = reg(REG_RBX);
  out->Rcx = reg(REG_RCX);
  out->Rdx = reg(REG_RDX);
  out->Rsi = reg(REG_RSI);
  out->Rdi = reg(REG_RDI);
  out->Rbp = reg(REG_RBP);
  out->Rsp = reg(REG_RSP);
  out->R8 = reg(REG_R8);
  out->R9 = reg(REG_R9);
  out->R10 = reg(REG_R10);
  out->R11 = reg(REG_R11);
  out->R12 = reg(REG_R12);
  out->R13 = reg(REG_R13);
  out->R14 = reg(REG_R14);
  out->R15 = reg(REG_R15);
  out->Rip = reg(REG_RIP);
  out->EFlags = static_cast<uint32_t>(reg(REG_EFL));
  // cs, gs, fs and ss, 16 bits each from the low end.
  const uint64_t segments = reg(REG_CSGSFS);
  out->SegCs = static_cast<uint16_t>(segments);
  out->SegGs = static_cast<uint16_t>(segments >> 16);
  out->SegFs = static_cast<uint16_t>(segments >> 32);
  out->SegSs = static_cast<uint16_t>(segments >> 48);
  // Without saved FP state FltSave and MxCsr stay zero; the static_assert ties the copy size to
  // the kernel's structure.
  if (context->uc_mcontext.fpregs) {
    static_assert(sizeof(*context->uc_mcontext.fpregs) == sizeof out->FltSave);
    std::memcpy(out->FltSave, context->uc_mcontext.fpregs, sizeof out->FltSave);
    out->MxCsr = context->uc_mcontext.fpregs->mxcsr;
  }
}

// A thread known only by its stack and instruction pointers.
void FillPointerContext(ContextAmd64* out, const ThreadEntry& thread) {
  std::memset(out, 0, sizeof *out);
  out->ContextFlags = kContextControl | kContextInteger;
  out->Rsp = thread.sp;
  out->Rip = thread.pc;
}

// ---- Writing -----------------------------------------------------------------

struct Output {
  // position counts bytes written, so it mirrors the rva computed for each part; ok latches false
  // on the first failure and makes later calls no-ops.
  int fd;
  uint32_t position;
  bool ok;

  // Loops over short writes and retries on EINTR; a result of 0 counts as failure.
  void Write(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size && ok) {
      const ssize_t n = write(fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        return;
      }
      p += n;
      size -= static_cast<size_t>(n);
      // position is 32 bits, like every minidump offset.
      position += static_cast<uint32_t>(n);
    }
  }

  void Zeros(size_t size) {
    while (size && ok) {
      const size_t n = size < sizeof g_zeros ? size : sizeof g_zeros;
      Write(g_zeros, n);
      size -= n;
    }
  }

  // Pads to the next multiple of 4: position 10 writes 2 zeros, position 12 writes none.
  void Align4() { Zeros((4 - position % 4) % 4); }

  // Writes process memory straight from its address: write() reports a page
  // that cannot be read (EFAULT) instead of faulting; such bytes become zeros
  // so that every later offset stays where the directory says.
  void Memory(uint64_t address, size_t size) {
    while (size && ok) {
      const ssize_t n = write(fd, reinterpret_cast<const void*>(address), size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only EFAULT is tolerated; any other error stops output as Write does.
        if (errno != EFAULT) {
          ok = false;
          return;
        }
        // Skips to the next page boundary: address 0x1F00 gives page_rest 0x100, so 256 zeros are
        // written and copying resumes at 0x2000, or fewer if size is smaller.
        const size_t page_rest = 4096 - address % 4096;
        const size_t skip = page_rest < size ? page_rest : size;
        Zeros(skip);
        address += skip;
        size -= skip;
        continue;
      }
      address += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
      position += static_cast<uint32_t>(n);
    }
  }
};

// UTF-8 decoding into UTF-16 code units; malformed bytes become U+FFFD.
// Returns the number of units; with `out` null it only counts.
size_t Utf16Units(const char* text, size_t length, uint16_t* out) {
  size_t units = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  const auto* const end = p + length;
  while (p < end) {
    uint32_t c = *p++;
    int extra = 0;
    if (c >= 0xF0 && c < 0xF8) {
      c &= 0x07, extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F, extra = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F, extra = 1;
    } else if (c >= 0x80) {
      // A stray continuation byte (0x80 to 0xBF) becomes U+FFFD.
      c = 0xFFFD;
    }
    for (; extra > 0; --extra) {
      // A truncated sequence yields U+FFFD; the byte that broke it is not consumed and is decoded
      // on the next pass.
      if (p == end || (*p & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = c << 6 | (*p++ & 0x3F);
    }
    // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0xD83D and 0xDE00.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      if (out) {
        out[units] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
        out[units + 1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
      units += 2;
    } else {
      if (out) out[units] = static_cast<uint16_t>(c > 0x10FFFF ? 0xFFFD : c);
      units += 1;
    }
  }
  return units;
}

// Size of a MINIDUMP_STRING of `text`: length, units, a NUL unit, padding to 4.
uint32_t StringSize(const char* text, size_t length) {
  // E.g. "ab": 4 + 4 + 2 = 10, rounded to 12; "abc": 4 + 6 + 2 = 12.
  const uint32_t size = 4 + 2 * static_cast<uint32_t>(Utf16Units(text, length, nullptr)) + 2;
  return (size + 3) & ~3u;
}

void WriteString(Output& out, const char* text, size_t length) {
  // The length field counts bytes without the NUL unit.
  const uint32_t units = static_cast<uint32_t>(Utf16Units(text, length, nullptr));
  const uint32_t bytes = units * 2;
  out.Write(&bytes, sizeof bytes);
  // Converted through static storage (the directory buffer is free by now).
  uint16_t* converted = reinterpret_cast<uint16_t*>(g_dirents);
  // The fallback writes the same number of bytes, so later offsets still match StringSize.
  if (units + 1 <= sizeof g_dirents / 2) {
    Utf16Units(text, length, converted);
    converted[units] = 0;
    out.Write(converted, 2 * (units + 1));
  } else {
    out.Zeros(2 * (units + 1));  // longer than any path the kernel shows
  }
  // Padding matches StringSize's rounding only when the string begins on a 4-byte boundary.
  out.Align4();
}

uint32_t NameSize(const ModuleEntry& module) { return StringSize(g_maps + module.path, module.path_length); }

// Signature word plus build id, padded to 4: a 20-byte id gives 24; 0 without a build id, matching
// the records skipped in writing.
uint32_t CvSize(const ModuleEntry& module) { return module.build_id_size ? ((4 + module.build_id_size + 3) & ~3u) : 0; }

void FillCpuInfo(SystemInfo* info) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    info->VendorId[0] = ebx;
    info->VendorId[1] = edx;
    info->VendorId[2] = ecx;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    info->VersionInformation = eax;
    info->FeatureInformation = edx;
    // Extended family is added only for family 0xF and extended model only for family 6 and up;
    // family 0xF with extended family 0x08 gives level 0x17, and revision packs model above
    // stepping.
    uint32_t family = (eax >> 8) & 0xF;
    uint32_t model = (eax >> 4) & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family >= 6) model += ((eax >> 16) & 0xF) << 4;
    info->ProcessorLevel = static_cast<uint16_t>(family);
    info->ProcessorRevision = static_cast<uint16_t>(model << 8 | (eax & 0xF));
  }
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) info->AMDExtendedCpuFeatures = edx;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  // Floor division into 400-year eras of 146097 days, so negative days land in the previous era.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March; mp 10 and 11 are January and February, which is why month <= 2
  // adds 1 to the year.
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

void AppendTwoDigits(char* out, size_t* at, unsigned value) {
  out[(*at)++] = static_cast<char>('0' + value / 10 % 10);
  out[(*at)++] = static_cast<char>('0' + value % 10);
}

}  // namespace

void PrepareEnvironment(CrashEnvironment* environment) {
  // Zeroing first leaves system_text NUL-terminated even if uname fails.
  std::memset(environment, 0, sizeof *environment);
  utsname names{};
  if (uname(&names) == 0) {
    size_t at = 0;
    const char* parts[] = {"Linux", names.release, names.version, names.machine};
    for (const char* part : parts) {
      // at + 2 keeps room for a separator and the terminator; overlong parts are cut off.
      for (const char* p = part; *p && at + 2 < sizeof environment->system_text; ++p) {
        environment->system_text[at++] = *p;
      }
      if (at + 2 < sizeof environment->system_text) environment->system_text[at++] = ' ';
    }
    // The trailing separator becomes the terminator.
    if (at > 0) environment->system_text[at - 1] = '\0';
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // Clamped into 1..255 to fit the uint8_t; a failed sysconf (-1) gives 1.
  environment->processor_count = static_cast<uint8_t>(cpus < 1 ? 1 : cpus > 255 ? 255 : cpus);
}

size_t FormatDumpName(char* out, size_t capacity, int64_t utc_seconds, long utc_offset) {
  const int64_t local = utc_seconds + utc_offset;
  // Division truncates toward zero, so local -1 gives days 0 and rest -1, corrected to day -1 and
  // rest 86399: 1969-12-31 23:59:59.
  int64_t days = local / 86400;
  int64_t rest = local % 86400;
  if (rest < 0) rest += 86400, --days;
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, &year, &month, &day);
  // "%4d" pads to four places with spaces; years outside 0...9999 are not
  // reached by a real clock, so they are clamped rather than widened.
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  constexpr char kPrefix[] = "ocx_CrashDump";
  // 13 + 4 + 15 + 4 = 36 characters; with the NUL, capacity must be at least 37.
  constexpr size_t kLength = sizeof kPrefix - 1 + 4 + 5 * 3 + 4;  // prefix, year, _mm x5, ".dmp"
  if (capacity < kLength + 1) return 0;
  size_t at = 0;
  AppendText(out, &at, kPrefix);
  char year_text[4] = {' ', ' ', ' ', ' '};
  int64_t y = year;
  // Right-aligns with leading spaces: year 7 gives "   7"; year 0 gives "   0" because a digit is
  // written before the check.
  for (int i = 3; i >= 0; --i) {
    year_text[i] = static_cast<char>('0' + y % 10);
    y /= 10;
    if (y == 0) break;
  }
  for (char c : year_text) out[at++] = c;
  // rest is seconds since local midnight: 45296 gives hour 12, minute 34, second 56.
  const unsigned fields[] = {month, day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                             static_cast<unsigned>(rest % 60)};
  for (unsigned field : fields) {
    out[at++] = '_';
    AppendTwoDigits(out, &at, field);
  }
  AppendText(out, &at, ".dmp");
  out[at] = '\0';
  return at;
}

bool WriteMinidump(int fd, int signo, const siginfo_t* info, const ucontext_t* context,
                   const CrashEnvironment& environment) {
  const pid_t crashing = Gettid();
  // These steps must run before the layout pass, which reads the counts and sizes they leave in
  // the globals.
  ReadMappings();
  CollectModules();
  CollectThreads(crashing, context);
  for (size_t i = 0; i < g_thread_count; ++i) FindStack(&g_threads[i]);
  const size_t system_text_length = Length(environment.system_text);

  // Layout, in file order: header, directory, system information and its
  // text, process id, exception, the crashing thread's context, the thread
  // list, the other threads' contexts, the module list with names and build
  // ids, the maps text, the memory list, and the stack memory (16-aligned).
  static uint32_t name_rvas[kMaxModules];
  // Static to keep the handler's stack small; sized like g_modules.
  static uint32_t cv_rvas[kMaxModules];
  uint32_t rva = sizeof(Header);
  const uint32_t directory_rva = rva;
  rva += kStreamCount * sizeof(Directory);
  const uint32_t system_rva = rva;
  rva += sizeof(SystemInfo);
  const uint32_t csd_rva = rva;
  rva += StringSize(environment.system_text, system_text_length);
  const uint32_t misc_rva = rva;
  rva += sizeof(MiscInfo);
  const uint32_t exception_rva = rva;
  rva += sizeof(ExceptionStream);
  const uint32_t context_rva = rva;
  rva += sizeof(ContextAmd64);
  const uint32_t threads_rva = rva;
  // A count word plus one Thread per entry.
  const uint32_t threads_size = 4 + static_cast<uint32_t>(g_thread_count * sizeof(Thread));
  rva += threads_size;
  const uint32_t other_contexts_rva = rva;
  // Contexts for threads after the first; g_thread_count is at least 1, so this does not go
  // negative.
  rva += static_cast<uint32_t>((g_thread_count - 1) * sizeof(ContextAmd64));
  const uint32_t modules_rva = rva;
  const uint32_t modules_size = 4 + static_cast<uint32_t>(g_module_count * sizeof(Module));
  rva += modules_size;
  // All names come first, then all CodeView records, matching the write loops below.
  for (size_t i = 0; i < g_module_count; ++i) {
    name_rvas[i] = rva;
    rva += NameSize(g_modules[i]);
  }
  for (size_t i = 0; i < g_module_count; ++i) {
    cv_rvas[i] = rva;
    rva += CvSize(g_modules[i]);
  }
  const uint32_t maps_rva = rva;
  const auto maps_size = static_cast<uint32_t>(g_maps_size);
  // The raw maps text is padded to a multiple of 4 after it.
  rva = (rva + maps_size + 3) & ~3u;
  const uint32_t memory_list_rva = rva;
  uint32_t memory_count = 0;
  for (size_t i = 0; i < g_thread_count; ++i) memory_count += g_threads[i].stack_size ? 1 : 0;
  const uint32_t memory_list_size = 4 + memory_count * static_cast<uint32_t>(sizeof(MemoryDescriptor));
  rva += memory_list_size;
  // Stack bytes start on a 16-byte boundary: rva 0x1234 becomes 0x1240.
  const uint32_t memory_rva = (rva + 15) & ~15u;
  rva = memory_rva;
  for (size_t i = 0; i < g_thread_count; ++i) {
    // Stacks follow one another in thread order.
    g_threads[i].stack_rva = g_threads[i].stack_size ? rva : 0;
    rva += static_cast<uint32_t>(g_threads[i].stack_size);
  }

  // From here each write must land exactly at the offset computed above.
  Output out{fd, 0, true};
  Header header{};
  header.Signature = kMinidumpSignature;
  header.Version = kMinidumpVersion;
  header.NumberOfStreams = kStreamCount;
  header.StreamDirectoryRva = directory_rva;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Seconds truncated to 32 bits.
  header.TimeDateStamp = static_cast<uint32_t>(now.tv_sec);
  out.Write(&header, sizeof header);
  const Directory directory[kStreamCount] = {
      {kSystemInfoStream, {sizeof(SystemInfo), system_rva}},
      {kMiscInfoStream, {sizeof(MiscInfo), misc_rva}},
      {kExceptionStream, {sizeof(ExceptionStream), exception_rva}},
      {kThreadListStream, {threads_size, threads_rva}},
      {kModuleListStream, {modules_size, modules_rva}},
      {kLinuxMapsStream, {maps_size, maps_rva}},
      {kMemoryListStream, {memory_list_size, memory_list_rva}},
  };
  out.Write(directory, sizeof directory);

  SystemInfo system{};
  system.ProcessorArchitecture = kProcessorArchitectureAmd64;
  system.NumberOfProcessors = environment.processor_count;
  system.PlatformId = kPlatformLinux;
  system.CSDVersionRva = csd_rva;
  FillCpuInfo(&system);
  out.Write(&system, sizeof system);
  // The CSD string follows SystemInfo directly, at csd_rva.
  WriteString(out, environment.system_text, system_text_length);

  MiscInfo misc{};
  misc.SizeOfInfo = sizeof misc;
  misc.Flags1 = kMiscInfoProcessId;
  misc.ProcessId = static_cast<uint32_t>(getpid());
  out.Write(&misc, sizeof misc);

  ExceptionStream exception{};
  exception.ThreadId = static_cast<uint32_t>(crashing);
  exception.Exception.ExceptionCode = static_cast<uint32_t>(signo);
  // si_code goes into ExceptionFlags and the fault address into ExceptionAddress; both are 0
  // without siginfo.
  exception.Exception.ExceptionFlags = info ? static_cast<uint32_t>(info->si_code) : 0;
  exception.Exception.ExceptionAddress = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  exception.ThreadContext = {sizeof(ContextAmd64), context_rva};
  out.Write(&exception, sizeof exception);
  if (context) {
    FillContext(&g_context, context);
  } else {
    // Without a ucontext entry 0 has no pointers, so this context carries only its flags.
    FillPointerContext(&g_context, g_threads[0]);
  }
  out.Write(&g_context, sizeof g_context);

  const auto thread_count = static_cast<uint32_t>(g_thread_count);
  out.Write(&thread_count, sizeof thread_count);
  for (size_t i = 0; i < g_thread_count; ++i) {
    const ThreadEntry& t = g_threads[i];
    Thread thread{};
    thread.ThreadId = static_cast<uint32_t>(t.tid);
    thread.Stack.StartOfMemoryRange = t.stack_start;
    thread.Stack.Memory = {static_cast<uint32_t>(t.stack_size), t.stack_rva};
    // Entry 0 points at the exception's context, so both streams share one copy.
    const uint32_t own_context =
        i == 0 ? context_rva : other_contexts_rva + static_cast<uint32_t>((i - 1) * sizeof(ContextAmd64));
    thread.ThreadContext = {sizeof(ContextAmd64), own_context};
    out.Write(&thread, sizeof thread);
  }
  for (size_t i = 1; i < g_thread_count; ++i) {
    // g_context is reused: each context is filled and written before the next.
    FillPointerContext(&g_context, g_threads[i]);
    out.Write(&g_context, sizeof g_context);
  }

  const auto module_count = static_cast<uint32_t>(g_module_count);
  out.Write(&module_count, sizeof module_count);
  for (size_t i = 0; i < g_module_count; ++i) {
    const ModuleEntry& m = g_modules[i];
    Module module{};
    module.BaseOfImage = m.base;
    // The image size is end minus base, truncated to 32 bits.
    module.SizeOfImage = static_cast<uint32_t>(m.end - m.base);
    module.ModuleNameRva = name_rvas[i];
    // A module without a build id keeps an empty CvRecord.
    if (m.build_id_size) module.CvRecord = {4 + m.build_id_size, cv_rvas[i]};
    out.Write(&module, sizeof module);
  }
  for (size_t i = 0; i < g_module_count; ++i) {
    WriteString(out, g_maps + g_modules[i].path, g_modules[i].path_length);
  }
  for (size_t i = 0; i < g_module_count; ++i) {
    const ModuleEntry& m = g_modules[i];
    if (!m.build_id_size) continue;
    const uint32_t signature = kCvSignatureElfBuildId;
    out.Write(&signature, sizeof signature);
    out.Write(m.build_id, m.build_id_size);
    out.Align4();
  }

  out.Write(g_maps, maps_size);
  out.Align4();

  out.Write(&memory_count, sizeof memory_count);
  for (size_t i = 0; i < g_thread_count; ++i) {
    const ThreadEntry& t = g_threads[i];
    if (!t.stack_size) continue;
    const MemoryDescriptor memory{t.stack_start, {static_cast<uint32_t>(t.stack_size), t.stack_rva}};
    out.Write(&memory, sizeof memory);
  }
  // Pads from the end of the memory list up to the 16-aligned memory_rva.
  if (out.position <= memory_rva) out.Zeros(memory_rva - out.position);
  for (size_t i = 0; i < g_thread_count; ++i) {
    // Output::Memory zero-fills unreadable pages, so each stack keeps its planned size and offset.
    if (g_threads[i].stack_size) out.Memory(g_threads[i].stack_start, g_threads[i].stack_size);
  }
  // False if any write failed; the file may then be partial.
  return out.ok;
}

}  // namespace lumvara::crash
