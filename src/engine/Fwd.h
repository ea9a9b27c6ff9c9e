#pragma once

// The names of this layer that other headers only point to, declared once.

namespace pelorin::engine {
class Requests;
class RunWorker;
class TbxDLThread;
struct WorkerProgress;
} // namespace pelorin::engine
