/*
 * Builds the machine's parts around shared power, cpu, input and screen objects, and sends
 * software interrupts to the mouse driver.
 */
#include "pc/machine.h"

#include <utility>

namespace pc {

namespace {
std::shared_ptr<print_spooler> spooler_for(const machine_config& config) {
    if (config.spooler) return config.spooler;
    return std::make_shared<file_spooler>(report_file{config.lesson_folder, printer_fallback_file});
}
}  // namespace

machine::machine(const machine_config& config)
    : machine(config, std::make_shared<const machine_fonts>(machine_fonts::load(config.fonts))) {}

// fonts_ is declared last in the class, so the pointer is moved from only after con and gfx have
// read through it.
machine::machine(const machine_config& config, std::shared_ptr<const machine_fonts> fonts)
    : cpu(power),
      input(power, cpu, config.yield),
      con(screen, fonts->font8x14),
      kbd(input),
      mouse(cpu, input, memory, config.mouse_installed),
      gfx(screen, con, rt, fonts->font8x8, fonts->triplex, config.graphics_adapter),
      files(config.lesson_folder, [this] { power.check(); }),
      prn(spooler_for(config)),
      fonts_(std::move(fonts)) {}

void machine::interrupt(int number, cpu_regs& regs) {
    // Checked before the vector is looked at, so even an ignored interrupt goes through it.
    power.check();
    if (number == 0x33) mouse.int33(regs);
}

}  // namespace pc
