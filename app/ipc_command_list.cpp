// Writes the command table as JSON to the file named by its one argument; run by the build.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/ipc/command_table.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ipc_command_list OUTPUT.json\n";
        return 2;
    }
    const std::string json = vennart::ipc::command_list_json(vennart::ipc::standard_commands()) + "\n";
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << json;
    out.close();
    if (!out) {
        std::cerr << "ipc_command_list: cannot write " << argv[1] << "\n";
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
