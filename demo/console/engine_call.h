// Every engine call of the demonstration goes through EngineCall, so that the
// console knows whether an engine call is in progress: the progress routine
// and the compare routine print (and so pump) from inside one, and a quit
// request must wait until that call has finished.
#ifndef TQ9WDEMO_CONSOLE_ENGINE_CALL_H
#define TQ9WDEMO_CONSOLE_ENGINE_CALL_H

#include <cstdint>

namespace tq9wdemo {

// CallGate(pack), counted.
int32_t EngineCall(void* pack);
bool InsideEngineCall();

}  // namespace tq9wdemo

#endif  // TQ9WDEMO_CONSOLE_ENGINE_CALL_H
