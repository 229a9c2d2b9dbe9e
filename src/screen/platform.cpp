/*
 * Carries the program's graphics, console, interrupt, file, printer and exit calls to the one
 * machine set by bind_machine. The wrappers that need it fetch it through m(), which throws when
 * none is bound and lets a pending interrupt run before the operation starts. Open streams, file
 * handles and heap blocks are kept here rather than in the machine, and each successful binding
 * gives them back, so pointers and handles from one run must not be carried into the next. These
 * tables have no lock of their own.
 */
#include "screen/platform.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pc/formatter.h"
#include "pc/line_input.h"
#include "pc/machine.h"

namespace pictutor {

namespace {
// Not owned: the host must keep the machine alive for as long as it is bound.
pc::machine* current = nullptr;
// Declared early because bind_machine needs them before the tables they empty are defined.
void close_all_files();
void free_heap_blocks();
}  // namespace

// Checked in every build: two hosts sharing the program's one binding would corrupt each other.
void bind_machine(pc::machine* m) {
    // Null and the machine already bound are accepted; changing from one machine to another takes
    // a bind_machine(nullptr) in between. The throw comes before the clean-up, so a refused
    // binding leaves the current run's files and blocks alone.
    if (m != nullptr && current != nullptr && m != current)
        throw std::logic_error("the program is already bound to another machine");
    // Open files and heap blocks belong to one run of the program; a run that ended part-way,
    // or was switched off, gives them back here, as DOS took back an ended program's memory.
    close_all_files();
    free_heap_blocks();
    current = m;
}

pc::machine& bound_machine() {
    if (current == nullptr) throw std::logic_error("the program runs without a machine");
    return *current;
}

namespace {
// Every call on the machine is a point between two of the program's instructions, where a
// pending interrupt may run.
pc::machine& m() {
    // Fetched through bound_machine so that an unbound program gets an exception instead of a null
    // dereference at the boundary.
    pc::machine& machine = bound_machine();
    machine.cpu.instruction_boundary();
    return machine;
}
}  // namespace

// ---- Graphics library ----
void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver) {
    m().gfx.initgraph(graphdriver, graphmode, pathtodriver);
}
int graphresult() { return m().gfx.graphresult(); }
void closegraph() { m().gfx.closegraph(); }
void setvisualpage(int page) { m().gfx.setvisualpage(page); }
void setactivepage(int page) { m().gfx.setactivepage(page); }
int getmaxx() { return m().gfx.getmaxx(); }
int getmaxy() { return m().gfx.getmaxy(); }
void setviewport(int left, int top, int right, int bottom, int clip) {
    m().gfx.setviewport(left, top, right, bottom, clip);
}
void clearviewport() { m().gfx.clearviewport(); }
void setcolor(int color) { m().gfx.setcolor(color); }
void setfillstyle(int pattern, int color) { m().gfx.setfillstyle(pattern, color); }
void bar(int left, int top, int right, int bottom) { m().gfx.bar(left, top, right, bottom); }
void rectangle(int left, int top, int right, int bottom) { m().gfx.rectangle(left, top, right, bottom); }
void settextstyle(int font, int direction, int charsize) { m().gfx.settextstyle(font, direction, charsize); }
void outtextxy(int x, int y, const char* textstring) { m().gfx.outtextxy(x, y, textstring); }
int textheight(const char* textstring) { return m().gfx.textheight(textstring); }
unsigned imagesize(int left, int top, int right, int bottom) { return m().gfx.imagesize(left, top, right, bottom); }
void getimage(int left, int top, int right, int bottom, void* bitmap) {
    m().gfx.getimage(left, top, right, bottom, bitmap);
}
void putimage(int left, int top, const void* bitmap, int op) { m().gfx.putimage(left, top, bitmap, op); }
void putimage(int left, int top, const void* bitmap, std::size_t bitmap_bytes, int op) {
    m().gfx.putimage(left, top, bitmap, bitmap_bytes, op);
}
void setpalette(int colornum, int color) { m().gfx.setpalette(colornum, color); }

// ---- Console and keyboard ----
void gotoxy(int x, int y) { m().con.gotoxy(x, y); }

int printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = pc::format_va(format, args);
    va_end(args);
    m().con.write(text);
    return static_cast<int>(text.size());
}

char* gets(char* buffer, std::size_t size) {
    pc::read_line(m().kbd, m().con, buffer, size);
    return buffer;
}
int getch() { return m().kbd.getch(); }
int kbhit() { return m().kbd.kbhit(); }
int bioskey(int cmd) { return m().kbd.bioskey(cmd); }

int vsprintf(char* buffer, std::size_t capacity, const char* format, std::va_list args) {
    return pc::format_into(buffer, capacity, format, args);
}

// ---- Software interrupts ----
namespace {
// REGS has no segment registers, so the program's fixed code and data segments are filled in;
// int86x then replaces es and ds. The cflag field is not read, as it only carries a result.
pc::cpu_regs to_cpu(const REGS& in) {
    pc::cpu_regs r;
    r.ax = in.x.ax;
    r.bx = in.x.bx;
    r.cx = in.x.cx;
    r.dx = in.x.dx;
    r.si = in.x.si;
    r.di = in.x.di;
    r.flags = in.x.flags;
    r.cs = pc::far_memory::code_segment;
    r.ds = pc::far_memory::data_segment;
    r.es = pc::far_memory::data_segment;
    return r;
}
void from_cpu(const pc::cpu_regs& r, REGS& out) {
    out.x.ax = r.ax;
    out.x.bx = r.bx;
    out.x.cx = r.cx;
    out.x.dx = r.dx;
    out.x.si = r.si;
    out.x.di = r.di;
    out.x.cflag = r.cflag;
    out.x.flags = r.flags;
}
}  // namespace

// The handler works on a copy of the registers, so inregs and outregs may be the same object. The
// result is AX as the handler left it.
int int86(int intno, REGS* inregs, REGS* outregs) {
    pc::cpu_regs r = to_cpu(*inregs);
    m().interrupt(intno, r);
    from_cpu(r, *outregs);
    return outregs->x.ax;
}

int int86x(int intno, REGS* inregs, REGS* outregs, SREGS* segregs) {
    pc::cpu_regs r = to_cpu(*inregs);
    r.es = segregs->es;
    r.ds = segregs->ds;
    m().interrupt(intno, r);
    from_cpu(r, *outregs);
    // Only es is handed back; segregs->ds keeps the value the caller passed in.
    segregs->es = r.es;
    return outregs->x.ax;
}

// ---- Far addresses ----
far_address MK_FP(unsigned segment, unsigned offset) {
    // The casts keep the low 16 bits: a segment of 0x12345 becomes 0x2345.
    return {static_cast<std::uint16_t>(segment), static_cast<std::uint16_t>(offset)};
}
unsigned _psp() { return pc::far_memory::psp_segment; }
far_address far_address_of(const void* data, std::size_t size) { return m().memory.data_address(data, size); }
far_address far_address_of(far_routine routine) { return m().memory.code_address(routine); }
void poke(unsigned segment, unsigned offset, unsigned value) {
    m().memory.poke(MK_FP(segment, offset), static_cast<std::uint16_t>(value));
}
unsigned peek(unsigned segment, unsigned offset) { return m().memory.peek(MK_FP(segment, offset)); }
void* resolve_far(far_address a, std::size_t size) { return m().memory.resolve(a, size); }

// ---- Files, printer, heap, exit ----
struct stream {
    std::unique_ptr<pc::dos_stream> file;  // empty for the printer device
};

namespace {
// Its file stays empty, which makes the reading calls return 0 or -1 for it. It is not listed in
// open_streams, so fclose refuses it.
stream printer_device;
std::string last_file_error;

constexpr int max_handles = 20;
// The index is the handle number and an empty slot is a free handle. These belong to open, read
// and close, apart from the streams of fopen.
std::unique_ptr<pc::dos_stream> handles[max_handles];
// The streams fopen gave out and fclose has not taken back, as the run time's stream table.
std::vector<std::unique_ptr<stream>> open_streams;

void close_all_files() {
    // Clearing open_streams destroys the stream objects, so every pointer fopen gave out is
    // dangling afterwards.
    for (auto& h : handles) h.reset();
    open_streams.clear();
    last_file_error.clear();
}
}  // namespace

stream* const stdprn = &printer_device;

stream* fopen(const char* filename, const char* mode) {
    pc::content_files& files = m().files;
    auto file = files.open(filename, mode);
    if (!file) {
        last_file_error = files.last_error();
        return nullptr;
    }
    open_streams.push_back(std::make_unique<stream>(stream{std::move(file)}));
    // The vector holds pointers, so this address stays good when the vector grows or other streams
    // are closed.
    return open_streams.back().get();
}

int fclose(stream* s) {
    // The pointer is only compared here, and dereferenced once it is known to be in the list.
    const auto found = std::find_if(open_streams.begin(), open_streams.end(),
                                    [s](const std::unique_ptr<stream>& open) { return open.get() == s; });
    if (found == open_streams.end()) return -1;  // not open: the printer device, or closed already
    const int result = s->file->close();
    // The reason has to be copied before the erase below, which destroys the file that holds it.
    if (result != 0) last_file_error = s->file->error();
    open_streams.erase(found);
    return result;
}

const char* file_error_text() { return last_file_error.c_str(); }

std::size_t fread(void* ptr, std::size_t size, std::size_t n, stream* s) {
    // Called for the instruction boundary alone, since the read itself goes to the stream; it
    // comes before the checks so that a refused read passes one too.
    m();
    if (s == nullptr || !s->file) return 0;
    return s->file->read(ptr, size, n);
}

int fgetc(stream* s) {
    m();
    if (s == nullptr || !s->file) return -1;
    return s->file->getc();
}

int ungetc(int c, stream* s) {
    m();
    if (s == nullptr || !s->file) return -1;
    return s->file->ungetc(c);
}

std::size_t fskipline(stream* s) {
    m();
    if (s == nullptr || !s->file) return 0;
    return s->file->skip_to_line_end();
}

int fprintf(stream* s, const char* format, ...) {
    if (s == nullptr) return -1;
    std::va_list args;
    va_start(args, format);
    const std::string text = pc::format_va(format, args);
    va_end(args);
    // The printer must be told apart first, because its file pointer is empty.
    if (s == stdprn)
        m().prn.write(text);
    else
        s->file->write_text(text);
    // The length of the formatted text, whether or not the file took it; fclose is where a failed
    // write shows.
    return static_cast<int>(text.size());
}

int open(const char* path, int access) {
    // Only the binary bit of access counts; the file is opened for reading either way.
    const bool binary = (access & DOS_O_BINARY) != 0;
    auto file = m().files.open(path, binary ? "rb" : "r");
    if (!file) return -1;
    for (int h = 5; h < max_handles; ++h) {  // 0-4 are the standard devices
        // The lowest free slot is taken: with 5 and 7 in use the next handle is 6.
        if (!handles[h]) {
            handles[h] = std::move(file);
            return h;
        }
    }
    // With all fifteen slots taken, the file just opened is released as the local pointer goes out
    // of scope.
    return -1;
}

int read(int handle, void* buf, unsigned len) {
    m();
    if (handle < 0 || handle >= max_handles || !handles[handle]) return -1;
    // Items of one byte make the item count returned a byte count.
    return static_cast<int>(handles[handle]->read(buf, 1, len));
}

int close(int handle) {
    if (handle < 0 || handle >= max_handles || !handles[handle]) return -1;
    handles[handle]->close();
    handles[handle].reset();
    return 0;
}

namespace {
// The blocks the run has taken and not given back.
std::unordered_set<void*> heap_blocks;

void free_heap_blocks() {
    for (void* block : heap_blocks) std::free(block);
    heap_blocks.clear();
}
}  // namespace

void* malloc(std::size_t size) {
    void* block = std::malloc(size);
    // Recorded so that free can recognise the block and the next binding can release it if the
    // program never does.
    if (block != nullptr) heap_blocks.insert(block);
    return block;
}

void free(void* block) {
    // A block the heap did not give out is left alone, rather than corrupting the heap.
    if (heap_blocks.erase(block) == 1) std::free(block);
}

std::size_t heap_blocks_in_use() { return heap_blocks.size(); }

// The exit hooks run first, on the caller's stack; then program_exit is thrown and unwinds to
// where the program was started, so this never returns.
void exit(int status) { m().rt.exit(status); }

int atexit(void (*func)()) {
    // Kept by the bound machine's run time, so a machine must be bound before a hook is
    // registered.
    m().rt.atexit(func);
    return 0;
}

}  // namespace pictutor
