#include <cstdio>

#include "app/build_info.hpp"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("Vennart %s (%s, built %s)\n", vennart::build::version, vennart::build::git_commit,
                vennart::build::build_date);
    return 0;
}
