#pragma once

// The two programs local models need, kept in "local-models/bin" of the data directory: the model download program
// (unpacked from "huggingface_download.zip") and the model server program (fetched as it is). Both come from the
// download server configured in the user defaults, under "/packages/<file name>":
//
//   "model_programs_url"             the download server, https (http only on this machine), e.g. https://host
//   "model_download_program_sha256"  SHA-256 of "huggingface_download.zip"
//   "model_server_program_sha256"    SHA-256 of the server program this machine uses
//
// With no address or no digest nothing is fetched, and one diagnostic says what to set. A package is kept only when
// the reply is 2xx and its SHA-256 matches: it is downloaded to a temporary name and renamed into place after the
// check, so nothing unverified ever carries the program's name or an executable mode. The archive is unpacked with
// the safety rules of vb::archive (no entry outside "bin", no links, 0755 for the program and 0644 for the rest).
// At most one download per package is in flight; a failed one is reported once and tried again on a later pass,
// after a pause that doubles with each failure.
//
// Thread contract: the installation steps run on the maintenance loop's queue (one caller at a time); downloads run
// on a queue of the installer; the flags they set are the atomics of Globals.h.

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace vb {

namespace modelprograms {
inline constexpr char serverUrlKey[] = "model_programs_url";
inline constexpr char downloadProgramDigestKey[] = "model_download_program_sha256";
inline constexpr char serverProgramDigestKey[] = "model_server_program_sha256";
} // namespace modelprograms

// Sets isLocalModelDirCreate, isDownloadProgramExist and isLocalModelServerExist from what is in "bin" now (every
// start takes them from the disk, not from a saved configuration).
void refreshModelProgramFlags();

// The maintenance loop's preparation: sets localModelBinDirStr, makes "local-models" and "bin" when they are
// missing, and takes stock of the programs (refreshModelProgramFlags). Does nothing without a data directory.
void prepareModelProgramFolders();

class ModelProgramInstaller final {
public:
    struct Options {
        std::chrono::milliseconds firstRetryDelay{ std::chrono::seconds(3) };
        std::chrono::milliseconds maxRetryDelay{ std::chrono::minutes(15) };
        std::uint64_t maxPackageBytes = std::uint64_t{ 1 } << 30;
    };

    // The installer the maintenance loop uses; built on first use, never destroyed.
    static ModelProgramInstaller& standard();

    ModelProgramInstaller();
    explicit ModelProgramInstaller(Options options);
    // Waits for the downloads still running.
    ~ModelProgramInstaller();
    ModelProgramInstaller(const ModelProgramInstaller&) = delete;
    ModelProgramInstaller& operator=(const ModelProgramInstaller&) = delete;

    // One pass for the download program: unpacks a verified archive found in "bin" (then sets
    // isDownloadProgramExist when the program is there), otherwise starts a download when none runs. Never waits for
    // the network. False only when the package address cannot be formed.
    bool installDownloadProgram();
    // One pass for the server program: a program found in "bin" is made executable and isLocalModelServerExist set;
    // otherwise a download starts when none runs. False only when the package address cannot be formed.
    bool installLocalServerProgram();

    // Waits until no download of this installer runs (tests and shutdown).
    void waitForDownloads();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether the program is in "bin" now or will be fetched there (a download server address and the package's digest
// are set). Reads the disk and the settings; says nothing.
[[nodiscard]] bool isDownloadProgramObtainable();
[[nodiscard]] bool isLocalServerProgramObtainable();

// ModelProgramInstaller::standard().installDownloadProgram() / installLocalServerProgram().
bool installDownloadProgram();
bool installLocalServerProgram();

} // namespace vb
