#include "store/StoreDefaults.h"

#include "app/DataDirectory.h"
#include "platform/cipher/AESEncyptUtil.h"
#include "platform/cipher/MachineId.h"

namespace vb::store {

namespace {

class MachineBoundCipher final : public StoreCipher {
public:
    std::optional<std::string> encrypt(const std::string& plain, std::string& error) override
    {
        return run(error, [&](const QString& key) { return AESEncyptUtil::encryptData_AES_ECB(plain, key); });
    }
    std::optional<std::string> decrypt(const std::string& cipherText, std::string& error) override
    {
        return run(error, [&](const QString& key) { return AESEncyptUtil::decryptData_AES_ECB(cipherText, key); });
    }

private:
    template <typename Operation> static std::optional<std::string> run(std::string& error, Operation operation)
    {
        const auto key = machineKeyText();
        if (!key) {
            error = "this machine has no id to make the file key from";
            return std::nullopt;
        }
        try {
            return operation(*key);
        } catch (const CipherError& e) {
            error = e.what();
            return std::nullopt;
        }
    }
};

} // namespace

std::shared_ptr<StoreCipher> machineBoundCipher()
{
    return std::make_shared<MachineBoundCipher>();
}

StoreServices defaultStoreServices()
{
    StoreServices services;
    services.resolveDataDirectory = [] {
        initPersistRootDir();
        return persistRootURL();
    };
    services.cipher = machineBoundCipher();
    return services;
}

} // namespace vb::store
