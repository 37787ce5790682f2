#include "chat/ChatBotWiring.h"

#include "app/Globals.h"
#include "app/SharedState.h"

namespace vb {

ModelSelection currentModelSelection()
{
    auto& selected = globalUsingLLMModel();
    const auto both = selected.selection();
    return ModelSelection{ both.llmName.toStdString(), both.usingModel.toStdString(),
        selected.customerizedModel().toStdString() };
}

std::string customEndpointUrl()
{
    return globalCustomizedApiUrl().get().toStdString();
}

} // namespace vb
