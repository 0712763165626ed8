#include "app/startup.hpp"
#include "core/engines/postgres/pg_connect.hpp"
#include "core/runtime/freed_memory.hpp"

int main(int argc, char** argv) {
    // Before any thread starts: the environment may only be changed while nobody else reads it.
    vennart::clear_libpq_environment();
    vennart::limit_allocator_arenas();
    return vennart::run(argc, argv);
}
