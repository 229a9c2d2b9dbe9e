// The stand-in PC: every piece of the machine the program was written for, wired together.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "pc/bitmap_font.h"
#include "pc/console.h"
#include "pc/content_files.h"
#include "pc/display.h"
#include "pc/far_memory.h"
#include "pc/graphics.h"
#include "pc/cpu_gate.h"
#include "pc/input_sequence.h"
#include "pc/keyboard.h"
#include "pc/mouse_driver.h"
#include "pc/power_switch.h"
#include "pc/printer.h"
#include "pc/runtime.h"
#include "pc/stroke_font.h"

namespace pc {

struct font_files {
    std::string font8x8 = "/usr/share/consolefonts/cp850-8x8.psf.gz";
    std::string font8x14 = "/usr/share/consolefonts/cp850-8x14.psf.gz";
    std::string triplex = "/usr/share/hershey-fonts/rowmant.jhf";
    // The three in one file as tools/pack_fonts writes it (pc/packed_fonts.h); the browser's
    // build reads only this one, the desktop builds only the three above.
    std::string packed = "/machine-fonts.bin";
};

// The machine as a host fits it out: the one definition every host and the session share.
struct machine_options {
    std::filesystem::path lesson_folder = ".";
    bool mouse_installed = true;
    bool graphics_adapter = true;
    std::shared_ptr<print_spooler> spooler;  // default: a file_spooler in the lesson folder
};

struct machine_config : machine_options {
    font_files fonts;
    // Set for a program run inline on its host's thread: how its waits hand control back.
    program_yield yield;
};

// The fonts of the machine's ROM and of the graphics library, loaded once. Throws font_error.
struct machine_fonts {
    bitmap_font font8x8;
    bitmap_font font8x14;
    stroke_font triplex;
    static machine_fonts load(const font_files& files);
};

class machine {
public:
    // Throws font_error when a font file is missing or damaged.
    explicit machine(const machine_config& config);
    machine(const machine_config& config, std::shared_ptr<const machine_fonts> fonts);

    power_switch power;
    cpu_gate cpu;
    input_sequence input;
    display screen;
    runtime rt;
    far_memory memory;
    console con;
    keyboard kbd;
    mouse_driver mouse;
    graphics gfx;
    content_files files;
    printer prn;

    // Software interrupt: INT 33h reaches the mouse driver; every other vector returns at once.
    void interrupt(int number, cpu_regs& regs);

private:
    std::shared_ptr<const machine_fonts> fonts_;
};

// Name of the file that takes printed reports when no printer answers.
inline constexpr const char* printer_fallback_file = "printer-output.txt";

}  // namespace pc
