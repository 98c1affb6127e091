const payload = "636f6e736f6c652e6c6f67282268692229";
eval(Buffer.from(payload, 'hex').toString('utf8'));
