tr_bench(engine_bench DEPS formula_actions engineapi formula_program bridge_serve hostapi common)
