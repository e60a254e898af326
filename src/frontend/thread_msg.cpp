/*
 * Adds ", Thread<id>[<pthread>]" to each message and writes it on the named module's logger at the
 * matching level.
 */
#include "frontend/thread_msg.h"

#include <pthread.h>

#include "common/pelisk.h"

namespace flash::frontend {

namespace {

// The logger is looked up by name on every call.
pelisk::Logger& LoggerOf(const std::string& name) { return pelisk::LogMgr().ModLog(name); }

}  // namespace

// The suffix is fixed when the object is made, so it names the constructing thread even when
// another thread logs through it.
TopThreadMsg::TopThreadMsg(std::string ModName, int64_t id)
    : ModName_(std::move(ModName)),
      strid_(", Thread" + std::to_string(id) + "[" +
             std::to_string(static_cast<unsigned long>(pthread_self())) + "]") {}

void TopThreadMsg::log(std::string_view msg) const { LoggerOf(ModName_).log(std::string(msg) + strid_); }
void TopThreadMsg::logError(std::string_view msg) const { LoggerOf(ModName_).logError(std::string(msg) + strid_); }
void TopThreadMsg::logDebug(std::string_view msg) const { LoggerOf(ModName_).logDebug(std::string(msg) + strid_); }
void TopThreadMsg::logWarn(std::string_view msg) const { LoggerOf(ModName_).logWarn(std::string(msg) + strid_); }

}  // namespace flash::frontend
