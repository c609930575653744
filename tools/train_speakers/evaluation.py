"""Held-out conversations and the float reference's scores on them.

A held-out set is drawn from the held-out bank (held-out sentences, voices of another seed) by a
fixed seed: 2 to 4 speakers, whole turns, so every word has its speaker."""
import random

import numpy as np
import torch

import conversation
import metrics


class HeldOut:
    def __init__(self, bank_path, count, seed, turns=(6, 12)):
        bank = conversation.Bank(bank_path)
        rng = random.Random(seed)
        self.items = []
        for i in range(count):
            n = 2 + i % 3
            mix, labels, turns_ = conversation.compose(bank, rng, n, max_turns=rng.randint(*turns))
            self.items.append((mix, labels, turns_))

    @torch.no_grad()
    def probabilities(self, net):
        net.eval()
        return [torch.sigmoid(net.forward_stream(torch.tensor(mix)[None]))[0].numpy()
                for mix, _, _ in self.items]

    def score(self, net):
        errors, total, right = 0.0, 0, 0
        for prob, (_, labels, _) in zip(self.probabilities(net), self.items):
            rate, n = metrics.der(prob > 0.5, labels)
            errors += rate * n
            total += n
            right += metrics.speakers_heard(prob > 0.5) == labels.shape[1]
        return dict(der=errors / max(total, 1), count=right / len(self.items))
