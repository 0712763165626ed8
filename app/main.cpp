#include "app/startup.hpp"

int main(int argc, char** argv) {
    return vennart::run(argc, argv);
}
