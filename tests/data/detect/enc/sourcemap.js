x();
//# sourceMappingURL=data:application/json;base64,eyJ2ZXJzaW9uIjozLCJzb3VyY2VzIjpbImh0dHBzOi8vZXZpbC5leGFtcGxlLmNvbS9hLmpzIl19
