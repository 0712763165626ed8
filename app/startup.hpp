// The whole start-up of the process, and the steps of it that stand on their own.
#pragma once

#include <filesystem>

namespace vennart {

// Installs logging, prepares the data folder, removes stale askpass scripts, probes the keyring, loads the
// profiles, creates the query-persistence folders, builds the application state and the configuration,
// starts the IPC host and then waits for SIGINT or SIGTERM. A failure that stops start-up ends the process
// through the fatal start-up alert (exit code 1); a failure of the configuration thread exits with 101.
// Answers the exit code of a clean stop.
int run(int argc, char** argv);

struct DataDirChoice {
    std::filesystem::path data_dir;
    // The former product's folder beside the default one; read by the identity migration.
    std::filesystem::path former_dir;
    // True when VENNART_DATA_DIR or QORVEX_DATA_DIR named the folder (the identity migration is then
    // skipped).
    bool from_variable = false;
};

// VENNART_DATA_DIR, else QORVEX_DATA_DIR, each when set, valid UTF-8 and not empty, used unchanged;
// otherwise `Vennart` in $XDG_DATA_HOME (when set to an absolute path), else in ~/.local/share (the home
// folder from HOME when not empty, else from the user database), else in the working folder.
DataDirChoice choose_data_dir();

// TMPDIR when set and not empty, else /tmp.
std::filesystem::path system_temp_dir();

// The folder that holds `vennart-ssh`, where SSH hops leave their askpass scripts: $XDG_RUNTIME_DIR (the
// user's own) when set to an absolute path, else the temporary folder.
std::filesystem::path askpass_base_dir();

// Removes the leftover askpass scripts ("askpass-*.sh") of `vennart-ssh` and `qorvex-ssh` in `base_dir`,
// each only when it is a real folder (not a link) owned by this user with mode 0700. Sub-folders are
// never entered; every failure is ignored.
void remove_stale_askpass_scripts(const std::filesystem::path& base_dir);

}  // namespace vennart
