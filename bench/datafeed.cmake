tr_bench(datafeed_bench DEPS datafeed_actions datahost dhproto cpp-httplib Threads::Threads)
