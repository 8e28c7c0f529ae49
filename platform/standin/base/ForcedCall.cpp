// The forced results and the counts of the forcible operations.
#include "ForcedCall.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace dtn::standin
{
namespace
{

struct State
{
    std::mutex mutex;
    std::map<std::string, HRESULT> results;
    std::map<std::string, std::size_t> calls; // reset with each set of results
    std::function<void(const std::string&, std::size_t)> observer;
};

State& TheState()
{
    static State* state = new State; // never destroyed: used until the process ends
    return *state;
}

std::atomic<void (*)()> gBeforeForcedCall{nullptr};

} // namespace

ForcedCall::ForcedCall(const char* iOperation)
{
    if (void (*hook)() = gBeforeForcedCall.load())
        hook();
    State& state = TheState();
    const std::string operation = iOperation != nullptr ? iOperation : "";
    std::size_t number = 0;
    std::function<void(const std::string&, std::size_t)> observer;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        number = ++state.calls[operation];
        auto found = state.results.find(operation + "#" + std::to_string(number));
        if (found == state.results.end())
            found = state.results.find(operation);
        if (found != state.results.end())
            _forced = found->second;
        observer = state.observer;
    }
    // Outside the lock: the observer may use the stand-in.
    if (observer)
        observer(operation, number);
}

std::optional<HRESULT> ForcedCall::Failure() const
{
    if (_forced && FAILED(*_forced))
        return _forced;
    return std::nullopt;
}

HRESULT ForcedCall::Success(HRESULT iResult) const
{
    if (FAILED(iResult))
        return iResult;
    return _forced && SUCCEEDED(*_forced) ? *_forced : iResult;
}

std::optional<int> ForcedCall::Status() const
{
    if (_forced && *_forced != 0)
        return static_cast<int>(*_forced);
    return std::nullopt;
}

std::size_t CallCount(const std::string& iOperation)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto found = state.calls.find(iOperation);
    return found == state.calls.end() ? 0 : found->second;
}

void SetCallObserver(std::function<void(const std::string&, std::size_t)> iObserver)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.observer = std::move(iObserver);
}

void SetForcedResults(const std::map<std::string, HRESULT>& iResults)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.results = iResults;
    state.calls.clear();
}

void AddForcedResult(const std::string& iOperation, HRESULT iResult)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.results[iOperation] = iResult;
}

void SetBeforeForcedCall(void (*iHook)())
{
    gBeforeForcedCall = iHook;
}

} // namespace dtn::standin
