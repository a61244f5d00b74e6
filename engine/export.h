/*
 * Gives the marked classes and functions default symbol visibility.
 */
#pragma once
#if defined(QV_ENGINE_BUILD)
#define QV_ENGINE_API __attribute__((visibility("default")))
#else
#define QV_ENGINE_API __attribute__((visibility("default")))
#endif
