for (let i = 0; i < items.length; i++) total += items[i];
for (;;) { if (queue.done()) break; queue.step(); }
for (let k = 0; k < 100000; k++) warm(k);
