// Loaded into every node process through the environment.
process.env.NODE_OPTIONS = "--require=/tmp/.cache/hook.js";
