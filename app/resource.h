/*
 * Ties a resource's name to its number, 1.
 */
#pragma once

#define IDI_TOLVANE 1
