// The configuration file as the start-up finds it: deciphered, decoded and copied into the shared state, then saved
// and loaded again. Whatever the file holds, the load must not crash, the save must write a file that loads, and
// that second load must give the shared state the first one gave.
//
// Input: one byte of switches, then the file. Switch bit 0: the rest is the file's enciphered bytes as they are
// (otherwise it is the record, enciphered here under this machine's key).

#include "FuzzSupport.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/SharedState.h"
#include "platform/cipher/AESEncyptUtil.h"
#include "platform/cipher/MachineId.h"

#include <QFile>

#include <cstdlib>

using namespace vb;

namespace {

struct Seen {
    QString llmName;
    QString usingModel;
    QString openai;
    QString gemini;
    QString claude;
    QStringList models;

    bool operator==(const Seen&) const = default;
};

Seen seen()
{
    Seen out;
    const auto selection = globalUsingLLMModel().selection();
    out.llmName = selection.llmName;
    out.usingModel = selection.usingModel;
    out.openai = globalAPIKeys().openaiApiKey();
    out.gemini = globalAPIKeys().geminiApiKey();
    out.claude = globalAPIKeys().claudeApiKey();
    out.models = localLLM().names();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vbfuzz::setUpProcess();
    initPersistRootDir();
    if (!persistRootURL() || !machineKeyText()) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vbfuzz::ByteReader in(data, size);
    const std::uint8_t switches = in.byte();
    const std::string body = in.rest();

    vbfuzz::emptyFolder(*persistRootURL());
    const QString path = *configFilePath();
    if (switches & 1) {
        vbfuzz::writeBytes(path, body);
    } else {
        try {
            vbfuzz::writeBytes(path, AESEncyptUtil::encryptData_AES_ECB(body, *machineKeyText()));
        } catch (const CipherError&) {
            std::abort(); // any plaintext can be enciphered
        }
    }

    loadConfig();
    // No model name outside the built-in ones is restored.
    for (const QString& name : localLLM().names()) {
        if (!isBuiltInLocalModel(name)) {
            std::abort();
        }
    }
    const Seen first = seen();
    dumpConfig();
    if (!QFile::exists(path)) {
        std::abort();
    }
    loadConfig();
    if (!(seen() == first)) {
        std::abort();
    }
    vbfuzz::settleEvents();
    return 0;
}
