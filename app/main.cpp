#include "app/startup.hpp"
#include "core/engines/postgres/pg_connect.hpp"

int main(int argc, char** argv) {
    // Before any thread starts: the environment may only be changed while nobody else reads it.
    vennart::clear_libpq_environment();
    return vennart::run(argc, argv);
}
