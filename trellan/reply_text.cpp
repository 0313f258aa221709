/*
 * Returns a simple reply's text up to its first NUL, or empty when the reply carries none.
 */
#include "trellan/reply_text.h"

namespace trellan {

std::string simple_reply_text(const ipc_tools::Message& reply) {
    const auto* content = reply.get_message_data()->content_as_SimpleReplyData();
    if (content == nullptr || content->text() == nullptr) {
        return {};
    }
    return content->text()->c_str();
}

}  // namespace trellan
