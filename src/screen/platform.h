// The operations the program calls on its machine: graphics library, console and keyboard,
// software interrupts and far addresses, content files and printer, heap and exit.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "pc/far_memory.h"

namespace pc {
class machine;
class dos_stream;
}  // namespace pc

namespace pictutor {

// The machine the program runs on; set by the host before the program starts, and set back to
// nullptr when it is done. Binding a machine while another is bound throws std::logic_error, as
// does bound_machine() with none bound.
void bind_machine(pc::machine* m);
pc::machine& bound_machine();

// ---- Graphics library ----
constexpr int EGA = 3;
constexpr int EGAHI = 1;
constexpr int SOLID_FILL = 1;
constexpr int DEFAULT_FONT = 0;
constexpr int TRIPLEX_FONT = 1;
constexpr int HORIZ_DIR = 0;
constexpr int COPY_PUT = 0;

void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver);
int graphresult();
void closegraph();
void setvisualpage(int page);
void setactivepage(int page);
int getmaxx();
int getmaxy();
void setviewport(int left, int top, int right, int bottom, int clip);
void clearviewport();
void setcolor(int color);
void setfillstyle(int pattern, int color);
void bar(int left, int top, int right, int bottom);
void rectangle(int left, int top, int right, int bottom);
void settextstyle(int font, int direction, int charsize);
void outtextxy(int x, int y, const char* textstring);
int textheight(const char* textstring);
unsigned imagesize(int left, int top, int right, int bottom);
void getimage(int left, int top, int right, int bottom, void* bitmap);
void putimage(int left, int top, const void* bitmap, int op);
// The same, drawing nothing when the bitmap's extent words claim more than `bitmap_bytes` hold.
void putimage(int left, int top, const void* bitmap, std::size_t bitmap_bytes, int op);
void setpalette(int colornum, int color);

// ---- Console and keyboard ----
void gotoxy(int x, int y);
int printf(const char* format, ...);
// One echoed line into `buffer`, at most size - 1 characters and a NUL; Enter ends it.
char* gets(char* buffer, std::size_t size);
int getch();
int kbhit();
int bioskey(int cmd);
// vsprintf into a buffer of `capacity` bytes; never writes past it. Returns the formatted length.
int vsprintf(char* buffer, std::size_t capacity, const char* format, std::va_list args);

// ---- Software interrupts ----
struct WORDREGS {
    std::uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};
struct SREGS {
    std::uint16_t es, cs, ss, ds;
};
int int86(int intno, REGS* inregs, REGS* outregs);
int int86x(int intno, REGS* inregs, REGS* outregs, SREGS* segregs);

// ---- Far addresses ----
using far_address = pc::far_address;
using far_call_regs = pc::cpu_regs;       // registers a far-called routine finds on entry
using far_routine = pc::far_routine;      // a routine the mouse driver may call

far_address MK_FP(unsigned segment, unsigned offset);
inline unsigned FP_SEG(far_address a) { return a.segment; }
inline unsigned FP_OFF(far_address a) { return a.offset; }
unsigned _psp();  // segment of the program segment prefix
// Far addresses of the program's own data blocks and routines.
far_address far_address_of(const void* data, std::size_t size);
far_address far_address_of(far_routine routine);
void poke(unsigned segment, unsigned offset, unsigned value);  // one 16-bit store
unsigned peek(unsigned segment, unsigned offset);
void* resolve_far(far_address a, std::size_t size);
template <class T>
T* far_pointer(far_address a) {
    return static_cast<T*>(resolve_far(a, sizeof(T)));
}

// ---- Files, printer, heap, exit ----
// A stream of the run time: a content file or the printer device.
struct stream;
extern stream* const stdprn;

stream* fopen(const char* filename, const char* mode);
// 0, or EOF (-1) when what was written did not reach the file.
int fclose(stream* s);
// Why the last fopen or fclose that failed did so, in words ("Permission denied").
const char* file_error_text();
std::size_t fread(void* ptr, std::size_t size, std::size_t n, stream* s);
int fgetc(stream* s);
int ungetc(int c, stream* s);
// Passes over bytes up to the next whose low seven bits are LF, CR or Ctrl-Z, which is left to
// read; the number passed over. The text line reader drops the rest of a long line with it.
std::size_t fskipline(stream* s);
int fprintf(stream* s, const char* format, ...);

// The DOS run time's access modes for open() (O_RDONLY and O_BINARY of its <fcntl.h>), named
// apart from the host C library's own O_ macros.
constexpr int DOS_O_RDONLY = 0x0001;
constexpr int DOS_O_BINARY = 0x8000;
int open(const char* path, int access);
int read(int handle, void* buf, unsigned len);
int close(int handle);

void* malloc(std::size_t size);
void free(void* block);
// Blocks taken with malloc and not freed (tests); a new binding gives them all back.
std::size_t heap_blocks_in_use();
[[noreturn]] void exit(int status);
int atexit(void (*func)());

}  // namespace pictutor
