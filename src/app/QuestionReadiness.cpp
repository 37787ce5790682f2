/*
 * Snapshots the send check's inputs: provider in use, whether any hosted provider's key is stored,
 * and whether Local LLM is selected with its model ready.
 */
#include "app/QuestionReadiness.h"

#include "app/Catalogues.h"
#include "app/ProviderTable.h"
#include "app/SharedState.h"
#include "platform/defaults/SecretStore.h"

#include <algorithm>

namespace vb {

QuestionReadiness questionReadiness()
{
    QuestionReadiness readiness;
    readiness.llmName = globalUsingLLMModel().llmName();
    SecretStore& secrets = SecretStore::standard();
    const auto providers = providerTable();
    readiness.anyKey = std::any_of(providers.begin(), providers.end(), [&secrets](const ProviderIdentity& provider) {
        return provider.kind == ProviderKind::hosted && secrets.hasValue(QLatin1String(provider.keySetting));
    });
    // Short-circuits, so localModelInUseReady is asked only while Local LLM is in use.
    readiness.localModelReady = readiness.llmName == QLatin1String(provider::localLLM) && localModelInUseReady();
    return readiness;
}

} // namespace vb
