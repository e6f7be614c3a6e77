// STUB
#include "main/node_chat.h"
void NodeChat(DoorContext&) {}
