// Writes the command table as JSON, and the front end's bindings written from it as TypeScript, to the
// files named by its two arguments; run by the build.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "app/ipc/command_table.hpp"

namespace {

// Writes `text` whole, or removes the file so that the build does not take a torn one as done.
bool write_file(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "ipc_command_list: cannot write " << path << "\n";
        std::remove(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: ipc_command_list OUTPUT.json OUTPUT.ts\n";
        return 2;
    }
    const auto commands = vennart::ipc::standard_commands();
    const bool written = write_file(argv[1], vennart::ipc::command_list_json(commands) + "\n") &&
                         write_file(argv[2], vennart::ipc::command_bindings_ts(commands));
    return written ? 0 : 1;
}
